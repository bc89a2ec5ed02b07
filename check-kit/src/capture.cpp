// The capture checks: tirncap-daemon capture shares the kit's test window,
// a monitor, and a window's or the system's audio to the kit's own WHIP
// receiver (tirn-check-receiver.exe, beside the kit, on 127.0.0.1), and
// what the receiver decodes is read back:
//   window-capture   the decoded pictures show the window's colour and its
//                    moving bar at the window's size, and none of the
//                    backdrop around it; size and frame rate reported
//   monitor-capture  the monitor's pictures decoded at its size; start to
//                    "ready", and a window moved on screen to its showing
//                    in the receiver's pictures (capture to receiver)
//   capture-audio    a window share of the 440 Hz process carries 440 Hz
//                    and not 880 Hz; a monitor share that excludes the
//                    880 Hz process carries 440 Hz and not 880 Hz
// The daemon runs as tirnApp starts it, but without a STUN server: the
// receiver is on this machine and the kit never needs the internet.
#include "check.hpp"
#include "children.hpp"
#include "picture.hpp"
#include "test_window.hpp"
#include "tone.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/utf8_path.hpp>
#include <tirn/win/text.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tirn::check {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using tirn::testing::ChildOptions;
using tirn::testing::ChildProcess;
using tirn::testing::ExitStatus;

constexpr auto kReceiverStart = 30s; // its first start may scan the plugins
constexpr auto kReadyLimit = 40s;    // the daemon's start, ICE and the POST
constexpr auto kMediaLimit = 15s;    // ready to the first decoded pictures
constexpr auto kStopLimit = 15s;
constexpr auto kListen = 3s; // audio gathered per share
constexpr int kMargin = 40;  // per channel, for H.264 at these sizes
constexpr int kReportWidth = 640;
constexpr COLORREF kWindowColour = RGB(40, 90, 200);
constexpr std::uint32_t kWindowRgb = 0x285AC8;
constexpr std::uint32_t kBarRgb = 0xFAFAFA; // the test window's moving bar
constexpr COLORREF kBackdropColour = RGB(230, 20, 160);
constexpr std::uint32_t kBackdropRgb = 0xE614A0;
constexpr COLORREF kCoverColour = RGB(250, 220, 10);
constexpr std::uint32_t kCoverRgb = 0xFADC0A;

std::string fixed1(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// JSON lines of a child's standard output, taken one by one.
class Lines {
public:
  explicit Lines(ChildProcess &child) : mChild(child) {}

  // The next line that `want` accepts, within `limit`; nullopt when the
  // child ends or the time runs out.
  std::optional<Json> next(std::chrono::milliseconds limit,
                           const std::function<bool(const Json &)> &want = {}) {
    std::optional<Json> found;
    auto scan = [&] {
      const auto lines = tirn::testing::splitLines(mChild.out());
      while (!found && mTaken < lines.size()) {
        Json line = Json::parse(lines[mTaken++], nullptr, false);
        if (!line.is_discarded() && (!want || want(line)))
          found = std::move(line);
      }
      return found.has_value();
    };
    if (!scan())
      mChild.pump(limit, scan);
    return found;
  }

private:
  ChildProcess &mChild;
  std::size_t mTaken = 0;
};

// tirn-check-receiver.exe, started with the bundle's DLLs on its path.
class Receiver {
public:
  Receiver(const Context &context, const std::string &token) {
    const auto exe = context.kitExe.parent_path() / "tirn-check-receiver.exe";
    if (!std::filesystem::is_regular_file(exe)) {
      mProblem = "tirn-check-receiver.exe is missing beside the kit";
      return;
    }
    ChildOptions options;
    options.argv = {tirn::utf8Of(exe), "--token", token};
    std::wstring path(32768, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    options.env["PATH"] = tirn::utf8Of(context.bin) + ";" + tirn::win::narrow(path);
    mProcess = std::make_unique<ChildProcess>(std::move(options));
    mLines = std::make_unique<Lines>(*mProcess);
    const auto first = mLines->next(context.budget(kReceiverStart));
    if (!first || first->value("event", "") != "listening") {
      const auto lines = tirn::testing::splitLines(mProcess->err());
      mProblem = "the kit's receiver did not start" +
                 (first           ? ": " + first->value("message", first->dump())
                  : lines.empty() ? std::string()
                                  : ": " + lines.back());
      return;
    }
    port = first->value("port", 0);
    if ((*first)["decoder"].is_string())
      decoder = (*first)["decoder"].get<std::string>();
    else
      decoderProblem = first->value("decoderProblem", "no H.264 decoder");
  }
  ~Receiver() {
    if (mProcess) {
      mProcess->write("quit\n");
      mProcess->closeInput();
      mProcess->wait(5s);
    }
  }

  const std::string &problem() const { return mProblem; }

  Json ask(const std::string &command) {
    if (!mProcess->write(command + "\n"))
      return Json::object();
    return mLines->next(10s).value_or(Json::object());
  }

  // Polls the stats until `want` holds or `limit` passes; the last stats.
  Json statsUntil(std::chrono::milliseconds limit, const std::function<bool(const Json &)> &want) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Json stats = ask("stats");
    while (!want(stats) && std::chrono::steady_clock::now() < end) {
      Sleep(150);
      stats = ask("stats");
    }
    return stats;
  }

  std::optional<Image> picture(const Context &context, const std::string &name) {
    const auto path = context.outDir / (name + ".ppm");
    const Json answer = ask("picture " + tirn::utf8Of(path));
    if (!answer.contains("width"))
      return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    in.close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return parsePpm(bytes.str());
  }

  int port = 0;
  std::string decoder;        // empty: none
  std::string decoderProblem; // why none

private:
  std::unique_ptr<ChildProcess> mProcess;
  std::unique_ptr<Lines> mLines;
  std::string mProblem;
};

// One capture run of the daemon, started as tirnApp starts it.
class Share {
public:
  Share(const Context &context, const Receiver &receiver, const std::string &token,
        std::vector<std::string> source) {
    ChildOptions options;
    options.argv = {tirn::utf8Of(context.program("tirncap-daemon.exe")),
                    "capture",
                    "--whip-server",
                    "http://127.0.0.1:" + std::to_string(receiver.port),
                    "--token",
                    token,
                    "--channel",
                    "tirn-check",
                    "--fps",
                    "30"};
    options.argv.insert(options.argv.end(), source.begin(), source.end());
    const auto started = std::chrono::steady_clock::now();
    mProcess = std::make_unique<ChildProcess>(std::move(options));
    mLines = std::make_unique<Lines>(*mProcess);
    const auto first = mLines->next(context.budget(kReadyLimit), [](const Json &r) {
      const std::string event = r.value("event", "");
      return event == "ready" || event == "error" || event == "hw_unavailable" ||
             event == "stopped";
    });
    readyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    if (first)
      outcome = *first;
  }
  ~Share() { stop(); }

  bool ready() const { return outcome.value("event", "") == "ready"; }

  // Why it did not publish, and whether that is something this machine
  // lacks (unavailable) rather than a fault.
  std::string problem(bool &unavailable) {
    unavailable = false;
    const std::string event = outcome.value("event", "");
    if (event == "hw_unavailable") {
      unavailable = true;
      return "no usable hardware H.264 encoder here (tirncap-daemon answered hw_unavailable; "
             "tirnApp falls back to its own capture)";
    }
    if (event == "error")
      return "the share failed: " + outcome.value("message", outcome.dump());
    if (event == "stopped")
      return "the daemon stopped before it published (" + outcome.value("reason", "") + ")";
    // No record: it ended with an error before the pipeline played, or hung.
    const auto status = mProcess->poll();
    if (!status) {
      mProcess->kill();
      return "the daemon did not publish within " + std::to_string(kReadyLimit.count()) + " s";
    }
    const std::string error = errorText();
    for (const char *missing : {"Graphics Capture", "desktop duplication", "Desktop Duplication",
                                "d3d11screencapturesrc"})
      if (error.find(missing) != std::string::npos)
        unavailable = true;
    return "tirncap-daemon capture ended with " + std::to_string(status->value) +
           (error.empty() ? "" : ": " + error);
  }

  // The "Error: ..." report and its causes, on one line.
  std::string errorText() const {
    std::string text;
    bool inReport = false;
    for (const auto &line : tirn::testing::splitLines(mProcess->err())) {
      if (line.rfind("Error: ", 0) == 0) {
        inReport = true;
        text = line.substr(7);
      } else if (inReport && line.rfind("    ", 0) == 0) {
        std::string cause = line.substr(4);
        if (cause.size() > 3 && cause[1] == ':' && cause[2] == ' ')
          cause = cause.substr(3);
        text += ": " + cause;
      }
    }
    return text;
  }

  // The last log line that holds `needle`, or "".
  std::string logLine(const std::string &needle) const {
    std::string found;
    for (const auto &line : tirn::testing::splitLines(mProcess->err()))
      if (line.find(needle) != std::string::npos)
        found = line;
    return found;
  }

  // "stop" as tirnApp writes it; true when it ended with {"stopped":"stdin"}
  // and exit code 0.
  bool stop() {
    if (!mProcess || mStopped)
      return mStopResult;
    mStopped = true;
    mProcess->write("stop\n");
    const auto stopped =
        mLines->next(kStopLimit, [](const Json &r) { return r.value("event", "") == "stopped"; });
    const ExitStatus status = mProcess->wait(5s);
    mStopResult =
        stopped && stopped->value("reason", "") == "stdin" && status == ExitStatus::exited(0);
    return mStopResult;
  }

  Json outcome;
  std::int64_t readyMs = 0;

private:
  std::unique_ptr<ChildProcess> mProcess;
  std::unique_ptr<Lines> mLines;
  bool mStopped = false;
  bool mStopResult = false;
};

// The daemon shares without STUN: every child inherits the empty value.
void noStunServer() {
  SetEnvironmentVariableW(L"TIRNCAP_STUN_SERVER", L"");
}

// The first monitor of `sources` that holds the point; its entry.
std::optional<Json> monitorAt(const Context &context, POINT point) {
  ChildOptions options;
  options.argv = {tirn::utf8Of(context.program("tirncap-daemon.exe")), "sources"};
  options.input = ChildOptions::Input::Null;
  const auto run = tirn::testing::run(options, context.budget(60s));
  const auto lines = tirn::testing::splitLines(run.out);
  if (lines.empty())
    return std::nullopt;
  const Json list = Json::parse(lines.back(), nullptr, false);
  if (!list.is_array())
    return std::nullopt;
  for (const auto &s : list) {
    if (s.value("source_type", "") != "monitor")
      continue;
    const int x = s.value("x", 0), y = s.value("y", 0);
    if (point.x >= x && point.y >= y && point.x < x + s.value("width", 0) &&
        point.y < y + s.value("height", 0))
      return s;
  }
  return std::nullopt;
}

// The receiver's decoding state as a reason, for a share that arrived but
// could not be decoded.
std::string undecoded(const Receiver &receiver, const Json &stats) {
  return "the share reached the kit's receiver (" + std::to_string(stats.value("videoFrames", 0)) +
         " pictures of " + std::to_string(stats.value("streamWidth", 0)) + "x" +
         std::to_string(stats.value("streamHeight", 0)) +
         " by the stream's own headers) but it cannot decode them: " + receiver.decoderProblem;
}

// Starts the receiver and a share of `source`; on a problem sets the result
// and answers false. `what` names the share in the reasons.
struct Run {
  std::string token = randomToken();
  std::unique_ptr<Receiver> receiver;
  std::unique_ptr<Share> share;

  bool start(const Context &context, CheckResult &result, std::vector<std::string> source) {
    noStunServer();
    receiver = std::make_unique<Receiver>(context, token);
    if (!receiver->problem().empty()) {
      result.status = Status::Fail;
      result.reason = receiver->problem();
      return false;
    }
    result.detail("receiver's H.264 decoder", receiver->decoder.empty()
                                                  ? "none: " + receiver->decoderProblem
                                                  : receiver->decoder);
    share = std::make_unique<Share>(context, *receiver, token, std::move(source));
    if (!share->ready()) {
      bool unavailable = false;
      result.reason = share->problem(unavailable);
      result.status = unavailable ? Status::Unavailable : Status::Fail;
      if (unavailable && receiver->decoder.empty())
        result.reason += "; and the kit's receiver could not decode H.264 here either: " +
                         receiver->decoderProblem;
      return false;
    }
    result.detail("start to ready", std::to_string(share->readyMs) + " ms");
    return true;
  }

  // Waits for decoded pictures; false with the result set when none come.
  bool pictures(const Context &context, CheckResult &result, Json &stats, int count) {
    stats = receiver->statsUntil(context.budget(kMediaLimit), [&](const Json &s) {
      return s.value("decodedFrames", 0) >= count ||
             (receiver->decoder.empty() && s.value("videoFrames", 0) >= count);
    });
    if (receiver->decoder.empty() && stats.value("videoFrames", 0) > 0) {
      result.status = Status::Unavailable;
      result.reason = undecoded(*receiver, stats);
      return false;
    }
    if (stats.value("decodedFrames", 0) == 0) {
      result.status = Status::Fail;
      const std::string ice = share->logLine("ICE connection state");
      const std::string error = stats.value("mediaError", "");
      result.reason = "no picture reached the kit's receiver within " +
                      std::to_string(kMediaLimit.count()) + " s of \"ready\"" +
                      (error.empty() ? "" : " (receiver: " + error + ")") +
                      (ice.empty() ? "" : " (daemon: " + ice + ")");
      return false;
    }
    return true;
  }

  void stop(CheckResult &result) {
    if (share && !share->stop() && result.status == Status::Pass) {
      result.status = Status::Fail;
      result.reason = "the share worked but \"stop\" did not end it with "
                      "{\"event\":\"stopped\",\"reason\":\"stdin\"} and exit code 0";
    }
  }
};

std::string sizeText(const Json &stats) {
  return std::to_string(stats.value("width", 0)) + "x" + std::to_string(stats.value("height", 0));
}

} // namespace

void runWindowCapture(const Context &context, CheckResult &result) {
  // A backdrop behind the test window: its colour must never show in the
  // window's pictures.
  TestWindow backdrop({L"tirn-check backdrop", {60, 60, 1000, 760}, kBackdropColour, false});
  TestWindow window({L"tirn-check capture window", {160, 140, 800, 620}, kWindowColour, true});
  window.activate();
  RECT outer{}, client{};
  GetWindowRect(window.hwnd(), &outer);
  GetClientRect(window.hwnd(), &client);
  const std::string id =
      std::to_string(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window.hwnd())));
  Run run;
  if (!run.start(context, result, {"--source", id, "--source-type", "window"}))
    return;
  Json stats;
  if (!run.pictures(context, result, stats, 20))
    return run.stop(result);
  Sleep(2200); // a whole rate window at the share's pace
  stats = run.receiver->ask("stats");
  const auto first = run.receiver->picture(context, "window-capture-1");
  Sleep(300);
  const auto second = run.receiver->picture(context, "window-capture-2");
  run.stop(result);
  if (!first || !second) {
    result.status = Status::Fail;
    result.reason = "the receiver decoded pictures but handed none back";
    return;
  }
  result.detail("decoded size", sizeText(stats))
      .detail("window size", std::to_string(outer.right - outer.left) + "x" +
                                 std::to_string(outer.bottom - outer.top) + " (client " +
                                 std::to_string(client.right) + "x" +
                                 std::to_string(client.bottom) + ")")
      .detail("frame rate", fixed1(stats.value("decodedRate", 0.0)) + " pictures/s");
  result.screenshots.push_back(
      {"the window share as the receiver decoded it", encodePng(scaledDown(*first, kReportWidth))});
  const double colour = colourShare(*first, kWindowRgb, kMargin);
  const double bar = colourShare(*first, kBarRgb, kMargin);
  const double around = colourShare(*first, kBackdropRgb, kMargin);
  result.detail("window colour", std::to_string(int(colour * 100)) + "%")
      .detail("backdrop colour", std::to_string(int(around * 100)) + "%");
  result.status = Status::Fail;
  const int w = first->width, h = first->height;
  if (w < client.right || h < client.bottom || w > outer.right - outer.left + 16 ||
      h > outer.bottom - outer.top + 16) {
    result.reason = "the pictures are " + std::to_string(w) + "x" + std::to_string(h) +
                    ", not the window's size";
    return;
  }
  if (around > 0.005) {
    result.reason = "the desktop around the window shows in its share (" +
                    std::to_string(int(around * 100)) + "% backdrop colour)";
    return;
  }
  if (colour + bar < 0.6) {
    result.reason = "the pictures do not show the window's colour (" +
                    std::to_string(int(colour * 100)) + "% of them)";
    return;
  }
  const int row = h / 2;
  const int barAt = firstColumnNear(*first, row, kBarRgb, kMargin);
  const int barLater = firstColumnNear(*second, row, kBarRgb, kMargin);
  if (barAt < 0 || barAt == barLater) {
    result.reason = "the window's moving bar does not move in its share";
    return;
  }
  result.status = Status::Pass;
  result.reason = "the receiver decoded the window's own pictures (" + sizeText(stats) + ", " +
                  fixed1(stats.value("decodedRate", 0.0)) +
                  " pictures/s, its moving bar, none of the desktop around it)";
}

void runMonitorCapture(const Context &context, CheckResult &result) {
  TestWindow window({L"tirn-check monitor window", {160, 140, 800, 620}, kWindowColour, true});
  // A small window parked aside; moved onto the watched point it shows in
  // the receiver's pictures a capture, an encode and a decode later.
  TestWindow cover({L"tirn-check cover", {170, 150, 230, 200}, kCoverColour, false});
  SetWindowPos(cover.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT area = window.clientOnScreen();
  const POINT centre{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
  const auto monitor = monitorAt(context, centre);
  if (!monitor) {
    result.status = Status::Fail;
    result.reason = "tirncap-daemon sources lists no monitor under the kit's window";
    return;
  }
  result.detail("monitor", monitor->value("name", ""));
  Run run;
  if (!run.start(context, result,
                 {"--source", std::to_string(monitor->value("id", std::uint64_t{0})),
                  "--source-type", "monitor"}))
    return;
  Json stats;
  if (!run.pictures(context, result, stats, 10))
    return run.stop(result);
  // Three moves of the cover; each one's time to the receiver.
  std::vector<std::int64_t> latencies;
  const int mx = monitor->value("x", 0), my = monitor->value("y", 0);
  for (int i = 0; i < 3 && context.budget(10s).count() > 0; ++i) {
    const POINT at{area.left + 60 + i * 150, area.top + 120 + (i % 2) * 150};
    run.receiver->ask("watch " + std::to_string(at.x + 30 - mx) + " " +
                      std::to_string(at.y + 25 - my) + " fadc0a " + std::to_string(kMargin));
    const std::int64_t moved = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    SetWindowPos(cover.hwnd(), HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    const Json seen = run.receiver->statsUntil(
        context.budget(5s), [](const Json &s) { return s.value("watchSeenAt", 0LL) > 0; });
    if (seen.value("watchSeenAt", 0LL) > 0)
      latencies.push_back(seen.value("watchSeenAt", 0LL) - moved);
  }
  stats = run.receiver->ask("stats");
  const auto picture = run.receiver->picture(context, "monitor-capture");
  run.stop(result);
  result.detail("decoded size", sizeText(stats))
      .detail("frame rate", fixed1(stats.value("decodedRate", 0.0)) + " pictures/s");
  if (picture)
    result.screenshots.push_back({"the monitor share as the receiver decoded it",
                                  encodePng(scaledDown(*picture, kReportWidth))});
  std::string measured;
  for (auto ms : latencies)
    measured += (measured.empty() ? "" : ", ") + std::to_string(ms) + " ms";
  result.detail("capture to receiver", measured.empty() ? "not seen" : measured);
  result.status = Status::Fail;
  if (stats.value("width", 0) != monitor->value("width", 0) ||
      stats.value("height", 0) != monitor->value("height", 0)) {
    result.reason = "the pictures are " + sizeText(stats) + ", not the monitor's " +
                    std::to_string(monitor->value("width", 0)) + "x" +
                    std::to_string(monitor->value("height", 0));
    return;
  }
  if (latencies.empty()) {
    result.reason = "a window moved on the monitor never showed in the receiver's pictures";
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  result.status = Status::Pass;
  result.reason = "the receiver decoded the monitor (" + sizeText(stats) + ", " +
                  fixed1(stats.value("decodedRate", 0.0)) + " pictures/s); start to ready " +
                  std::to_string(run.share->readyMs) + " ms, capture to receiver " +
                  std::to_string(latencies[latencies.size() / 2]) + " ms (median)";
}

namespace {

// One audio share: the receiver's PCM after it settles, its tone shares.
// Answers false with the result set on a problem.
bool shareTones(const Context &context, CheckResult &result, const std::string &what,
                std::vector<std::string> source, double &in, double &out) {
  Run run;
  if (!run.start(context, result, std::move(source)))
    return false;
  const std::string lacks = run.share->logLine("lacks process-loopback");
  const std::string legacy = run.share->logLine("legacy wasapisrc cannot do per-process");
  const std::string failed = run.share->logLine("Audio branch setup failed");
  if (!lacks.empty() || !legacy.empty()) {
    run.stop(result);
    result.status = Status::Unavailable;
    result.reason = "this system has no per-process audio capture: " + (lacks + legacy);
    return false;
  }
  if (!failed.empty()) {
    run.stop(result);
    result.status = Status::Fail;
    result.reason = "the " + what + " share has no audio: " + failed;
    return false;
  }
  Json stats = run.receiver->statsUntil(
      context.budget(8s), [](const Json &s) { return s.value("audioSamples", 0) > 24000; });
  run.receiver->ask("audio-clear");
  Sleep(static_cast<DWORD>(context.budget(kListen).count()));
  const Json tones = run.receiver->ask("tones 440 880");
  run.stop(result);
  const double seconds = tones.value("seconds", 0.0);
  if (seconds < 1) {
    result.status = Status::Fail;
    result.reason = "the " + what + " share carried " + fixed1(seconds) +
                    " s of audio to the receiver in " + std::to_string(kListen.count()) + " s";
    return false;
  }
  in = tones["shares"].value("440", 0.0);
  out = tones["shares"].value("880", 0.0);
  result.detail(what + ": 440 Hz", std::to_string(int(in * 100)) + "%")
      .detail(what + ": 880 Hz", std::to_string(int(out * 100)) + "%");
  return true;
}

} // namespace

void runCaptureAudio(const Context &context, CheckResult &result) {
  auto tones = startTonePair(context, result);
  if (!tones)
    return;
  const ToneChild &low = tones->low, &high = tones->high;
  const struct {
    std::string what;
    std::vector<std::string> source;
  } shares[] = {
      {"window share including the 440 Hz process",
       {"--source", low.hwnd, "--source-type", "window", "--audio", "system"}},
      {"monitor share excluding the 880 Hz process",
       {"--source", "0", "--source-type", "monitor", "--audio", "system", "--exclude-pid",
        std::to_string(high.process->pid())}},
  };
  for (const auto &share : shares) {
    double in = 0, out = 0;
    if (!shareTones(context, result, share.what, share.source, in, out))
      return;
    if (in < kTonePresent || out > kToneAbsent) {
      result.status = Status::Fail;
      result.reason = "the " + share.what + " carries " + std::to_string(int(in * 100)) +
                      "% 440 Hz and " + std::to_string(int(out * 100)) +
                      "% 880 Hz (wanted the first and not the second)";
      return;
    }
  }
  result.status = Status::Pass;
  result.reason = "Opus decoded by the receiver: the window share carries its own process's "
                  "440 Hz and not 880 Hz; the share that excludes the 880 Hz process carries "
                  "440 Hz and not 880 Hz";
}

} // namespace tirn::check
