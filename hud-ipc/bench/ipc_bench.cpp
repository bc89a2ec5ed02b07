// Speed of the HUD pipe protocol, printed as figures (nothing is asserted):
//   1. the frame reader over a realistic mix of frames fed in pipe-sized
//      reads, beside a plain nlohmann parse of the same lines, already cut
//      (their ratio is what the framing costs);
//   2. the client end to end: frames the fake tirnApp floods over a Unix
//      socket until they come out of the host's event queue.
//
//   hud_ipc_bench [megabytes-of-mix] [client-frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "tirn/fake_tirnapp.hpp"
#include "tirn/hudipc/client.hpp"

using namespace tirn::hudipc;
using Clock = std::chrono::steady_clock;

namespace {

// Wall time since `start`, in seconds, as a double.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One large snapshot frame with `members` entries. Each has a non-ASCII name, a Windows path and
// varied flags, and the ids and seq come from the shared generator.
std::string rosterSnapshot(std::mt19937 &rng, int members) {
  Json list = Json::array();
  for (int i = 0; i < members; ++i)
    list.push_back(
        {{"id", "u" + std::to_string(rng() % 100000)},
         {"name", "Member " + std::to_string(i) + " 測試"},
         {"avatar", "C:\\Users\\me\\AppData\\Local\\tirn\\cache\\a" + std::to_string(i) + ".png"},
         {"muted", i % 3 == 0},
         {"deaf", false},
         {"volume", 0.5 + (i % 10) / 20.0}});
  return Json{{"t", "roster.snapshot"}, {"members", list}, {"seq", rng() % 1000}}.dump();
}

// A stream of frames as tirnApp sends them in a busy voice channel with chat.
std::vector<std::string> frameMix(std::size_t totalBytes) {
  // A fixed seed, so every run builds the same mix and the figures can be compared.
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  while (bytes < totalBytes) {
    // Out of 100: 40 speaking, 5 pong, 5 cmd, 20 roster.patch, 25 message.new, 4 settings and 1
    // large roster snapshot.
    const unsigned pick = rng() % 100;
    std::string line;
    if (pick < 40) {
      line =
          Json{{"t", "speaking"}, {"users", {{"u" + std::to_string(rng() % 50), rng() % 2 == 0}}}}
              .dump();
    } else if (pick < 50) {
      line = pick < 45 ? R"({"t":"pong"})" : R"({"t":"cmd","cmd":"show"})";
    } else if (pick < 70) {
      line = Json{{"t", "roster.patch"},
                  {"update",
                   {{"id", "u" + std::to_string(rng() % 50)},
                    {"muted", rng() % 2 == 0},
                    {"streaming", false},
                    {"name", "Someone"}}}}
                 .dump();
    } else if (pick < 95) {
      line = Json{{"t", "message.new"},
                  {"message",
                   {{"id", std::to_string(rng())},
                    {"author", {{"id", "u7"}, {"name", "Ann"}}},
                    {"text", std::string(40 + rng() % 200, 'a') + " héllo 🎮 \"quoted\""},
                    {"ts", 1734300000000ULL + rng() % 100000}}}}
                 .dump();
    } else if (pick < 99) {
      // A settings frame with twenty widgets added below, about the size of a full settings push.
      Json settings{
          {"t", "settings"},
          {"settings",
           {{"hotkey", "Ctrl+Shift+H"},
            {"blacklist", Json::array({"c:\\tools\\obs64.exe", "c:\\windows\\explorer.exe"})},
            {"startupHint", true},
            {"lang", "zh-TW"},
            {"widgets", Json::array()}}}};
      for (int i = 0; i < 20; ++i)
        settings["settings"]["widgets"].push_back(
            {{"id", "w" + std::to_string(i)}, {"x", i * 10}, {"y", i * 7}, {"visible", true}});
      line = settings.dump();
    } else {
      line = rosterSnapshot(rng, 300); // ~50 KB
    }
    // The +1 counts the newline that benchReader adds. The loop stops at the first line that
    // reaches the total, so the mix can run slightly over it.
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

void benchReader(std::size_t megabytes) {
  // The mix and the joined stream are built before any clock starts, so generating the JSON is not
  // timed.
  const auto lines = frameMix(megabytes * 1024 * 1024);
  std::string stream;
  for (const auto &l : lines)
    stream += l + "\n";
  std::printf("reader: %zu frames, %.1f MB, mean frame %.0f bytes\n", lines.size(),
              stream.size() / 1e6, double(stream.size()) / lines.size());

  // Each timing keeps the best of three rounds, which damps noise from other load.
  double bestReader = 1e9, bestPlain = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    FrameReader reader;
    std::size_t frames = 0;
    // The stream is pushed in slices of kReadChunkBytes, the last one possibly shorter. After each
    // push, next() is called until it yields something other than a Json, so frames that span a
    // slice boundary are also counted.
    for (std::size_t at = 0; at < stream.size(); at += kReadChunkBytes) {
      reader.push(std::string_view(stream).substr(at, kReadChunkBytes));
      for (;;) {
        auto r = reader.next();
        if (!std::holds_alternative<Json>(r))
          break;
        ++frames;
      }
    }
    bestReader = std::min(bestReader, secondsSince(start));
    // A count check only: it prints a warning and does not stop the run.
    if (frames != lines.size())
      std::printf("  reader delivered %zu of %zu frames!\n", frames, lines.size());

    start = Clock::now();
    std::size_t objects = 0;
    // The comparison parses lines that are already cut, so its time leaves out any work of finding
    // the frame ends.
    for (const auto &l : lines)
      objects += Json::parse(l).is_object();
    bestPlain = std::min(bestPlain, secondsSince(start));
    if (objects != lines.size())
      std::printf("  plain parse saw %zu objects\n", objects);
  }
  const double mb = stream.size() / 1e6;
  std::printf("  frame reader (16 KiB reads): %8.1f MB/s %10.0f frames/s\n", mb / bestReader,
              lines.size() / bestReader);
  std::printf("  plain nlohmann parse:        %8.1f MB/s %10.0f frames/s\n", mb / bestPlain,
              lines.size() / bestPlain);
  // A ratio above 1 is the share of time spent on framing beyond plain parsing.
  std::printf("  reader time / plain parse time: %.2f\n", bestReader / bestPlain);
}

void benchClient(std::size_t frameCount) {
  // mkdtemp replaces the XXXXXX in place with a unique name; if it fails, the client bench prints
  // nothing and is skipped.
  char folder[] = "/tmp/hudipc-bench-XXXXXX";
  if (!mkdtemp(folder))
    return;
  const std::string path = std::string(folder) + "/hud.sock";
  tirn::testing::FakeTirnAppOptions options;
  options.path = path;
  options.token = "bench-token";
  tirn::testing::FakeTirnApp server(options);

  IpcConfig config;
  config.spawned = true;
  // The endpoint carries the same token as the fake server, so the client and the server agree on
  // it.
  config.endpoint = Endpoint{path, options.token, false};
  config.clientVersion = "bench";
  // Two queue pairs: `out` feeds outgoing frames to the IPC thread through outRx, and the thread
  // pushes events through evTx to `events`.
  auto [out, outRx] = makeOutgoingQueue();
  auto [evTx, events] = makeEventQueue();
  IpcThread thread(config, std::move(evTx), std::move(outRx));

  // Polls in 100 ms steps for up to 60 seconds and drops every event that is not a frame whose "t"
  // equals the given name. It returns false on timeout.
  auto waitFrame = [&](const std::string &t) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    Event e;
    while (Clock::now() < until) {
      if (events.receiveFor(e, std::chrono::milliseconds(100)) != ReceiveStatus::Item)
        continue;
      if (auto *f = std::get_if<FrameEvent>(&e); f && f->frame.value("t", "") == t)
        return true;
    }
    return false;
  };
  // Waiting for "hello" first means the connection is up before the clock starts.
  if (!waitFrame("hello")) {
    std::printf("client: no connection\n");
    return;
  }
  const std::string line =
      R"({"t":"message.new","message":{"id":"123456","author":{"id":"u7","name":"Ann"},"text":"a typical chat line of moderate length, héllo 🎮","ts":1734300000000}})"
      "\n";
  // The whole batch is built before timing, with its size reserved, so only sending, reading and
  // queueing are measured.
  std::string batch;
  batch.reserve(line.size() * frameCount);
  for (std::size_t i = 0; i < frameCount; ++i)
    batch += line;
  // The final marker frame is the one whose arrival ends the timing.
  batch += "{\"t\":\"bench.end\"}\n";

  // The time starts before sendRaw, so the fake server's writing is part of the figure.
  const auto start = Clock::now();
  server.sendRaw(batch);
  const bool done = waitFrame("bench.end");
  const double seconds = secondsSince(start);
  std::printf("client: %zu frames of %zu bytes, fake tirnApp → socket → client → event queue\n",
              frameCount, line.size());
  // The frame rate counts only the chat frames, while the MB/s figure uses the whole batch, marker
  // included.
  if (done)
    std::printf("  %10.0f frames/s  %8.1f MB/s\n", frameCount / seconds,
                batch.size() / 1e6 / seconds);
  else
    std::printf("  did not finish\n");
  events.close();
  out.close();
  std::filesystem::remove_all(folder);
}

} // namespace

// Defaults are 32 MB of mix and 200000 client frames when the arguments are absent.
int main(int argc, char **argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 32;
  const std::size_t clientFrames = argc > 2 ? std::stoul(argv[2]) : 200000;
  benchReader(megabytes);
  benchClient(clientFrames);
}
