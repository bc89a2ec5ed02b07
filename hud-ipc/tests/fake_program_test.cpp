// The standalone fake-tirnapp program, as the HUD's end-to-end tests and
// demos drive it: a script on its command line, events as JSON lines on its
// standard output, a real client on the other end of its socket.
#include <fstream>
#include <future>

#include "harness.hpp"

#include <tirn/testing/child_process.hpp>

namespace tirn::hudipc::test {
namespace {

// Runs the program to its end (bounded); its standard output as JSON lines.
std::vector<Json> runProgram(std::vector<std::string> argv) {
  const auto result =
      tirn::testing::run({std::move(argv), {}, tirn::testing::ChildOptions::Input::Null});
  std::vector<Json> lines;
  for (const std::string &line : tirn::testing::splitLines(result.out))
    lines.push_back(Json::parse(line, nullptr, false));
  return lines;
}

TEST(FakeTirnAppProgram, RunsAScriptAgainstARealClient) {
  TempDir dir;
  const std::string sock = (dir.path() / "hud.sock").string();
  const std::string script = (dir.path() / "script.jsonl").string();
  std::ofstream(script) << R"({"op":"waitConnected","timeoutMs":10000,"required":true}
{"op":"wait","t":"ready","timeoutMs":10000,"required":true}
{"op":"send","frame":{"t":"message.new","text":"from the script"}}
{"op":"wait","t":"mic.toggle","timeoutMs":10000,"required":true}
{"op":"send","frame":{"t":"cmd","cmd":"shutdown"}}
{"op":"sleep","ms":200}
{"op":"exit","code":0}
)";
  auto output = std::async(std::launch::async, [&] {
    return runProgram(
        {TIRN_FAKE_TIRNAPP, "--pipe", sock, "--token", "s3cr3t-program", "--script", script});
  });

  IpcConfig config;
  config.spawned = true;
  config.endpoint = Endpoint{sock, "s3cr3t-program", false};
  config.retryDelay = 50ms;
  auto [out, outRx] = makeOutgoingQueue();
  auto [evTx, events] = makeEventQueue();
  IpcThread thread(config, std::move(evTx), std::move(outRx));

  // The client sees the scripted frame, answers with a page frame, and is
  // then told to shut down.
  bool sawMessage = false;
  std::optional<StoppedEvent> stopped;
  for (int i = 0; i < 500 && !stopped; ++i) {
    Event e;
    if (events.receiveFor(e, 100ms) != ReceiveStatus::Item)
      continue;
    if (auto *f = std::get_if<FrameEvent>(&e); f && f->frame.value("t", "") == "message.new") {
      sawMessage = true;
      out.trySend(Outgoing{Json{{"t", "mic.toggle"}}});
    }
    if (auto *s = std::get_if<StoppedEvent>(&e))
      stopped = *s;
  }
  EXPECT_TRUE(sawMessage);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, StopKind::Shutdown);

  const auto lines = output.get();
  std::vector<std::string> story;
  for (const auto &l : lines) {
    ASSERT_TRUE(l.is_object());
    EXPECT_EQ(l.dump().find("s3cr3t-program"), std::string::npos) << "the token was printed";
    std::string entry = l.value("event", "");
    if (l.contains("frame"))
      entry += " " + l["frame"].value("t", "");
    if (l.contains("authOk"))
      entry += l["authOk"].get<bool>() ? " ok" : " bad";
    if (entry != "frame ping" && entry != "waited")
      story.push_back(entry);
  }
  EXPECT_EQ(story, (std::vector<std::string>{"listening", "accepted", "frame auth ok",
                                             "frame ready", "frame mic.toggle", "closed"}));
}

} // namespace
} // namespace tirn::hudipc::test
