// The whole host end to end on Windows (under Wine): tirnhud-testshell.exe,
// which is tirnhud with the test shell in place of WebView2, started in spawn
// mode against the fake tirnApp over a real named pipe. Page commands go in
// on its standard input; what the host does comes back over the pipe and in
// its log.
#include <gtest/gtest.h>

#include "hud_start_win.hpp"
#include "tirn/fake_tirnapp.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tirn::testing::ChildOptions;
using tirn::testing::ChildProcess;
using tirn::testing::ExitStatus;
using tirn::testing::FakeRecord;
using tirn::testing::FakeTirnApp;
using tirn::testing::FakeTirnAppOptions;
using tirn::testing::Json;
namespace fs = std::filesystem;

// Generous: Wine starts slowly on a loaded machine.
constexpr auto kPatience = 60s;
constexpr char kToken[] = "tok-e2e-secret";

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Hud {
public:
  Hud(const std::string &pipe, const fs::path &dir)
      : mLog(dir / "hud.log"), mProcess(options(pipe, dir, mLog)) {}

  // A page command, as the page would invoke it.
  void invoke(const std::string &name, Json args = Json::object()) {
    mProcess.write(Json{{"invoke", name}, {"args", std::move(args)}}.dump() + "\n");
  }
  void closeInput() { mProcess.closeInput(); }
  ExitStatus waitExit(std::chrono::milliseconds limit) { return mProcess.wait(limit); }
  std::string log() const { return readFile(mLog); }
  // Renames the log file under the running host (which keeps writing to it).
  bool moveLog(const fs::path &to) {
    if (!MoveFileExW(mLog.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
      return false;
    mLog = to;
    return true;
  }
  // Waits for a log line containing `text`.
  bool waitLog(const std::string &text, std::chrono::milliseconds limit = kPatience) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

private:
  // Spawn mode against `pipe`, page commands on standard input, standard
  // output and error in one file.
  static ChildOptions options(const std::string &pipe, const fs::path &dir, const fs::path &log) {
    ChildOptions options;
    options.argv = {tirn::win::narrow(TIRNHUD_TESTSHELL_EXE), "--stage", "--log", log.string()};
    options.env = tirnhud::testing::hudEnvironment({{"TIRNHUD_MODE", "spawn"},
                                                    {"TIRNHUD_PROTOCOL", "1"},
                                                    {"TIRNHUD_PIPE", pipe},
                                                    {"TIRNHUD_TOKEN", kToken}});
    options.workingDir = dir.string();
    options.stdoutTo = options.stderrTo = ChildOptions::Output::file((dir / "stderr.txt").string());
    return options;
  }

  fs::path mLog;
  ChildProcess mProcess;
};

TEST(HudEndToEndWin, SpawnModeOverARealNamedPipe) {
  const std::string pipe = "\\\\.\\pipe\\tirnhud-e2e-" + std::to_string(GetCurrentProcessId());
  FakeTirnAppOptions options;
  options.path = pipe;
  options.token = kToken;
  options.helloExtra = {
      {"server", {{"app", "tirnApp"}, {"version", "9.9.9"}, {"exe", "C:\\Apps\\TirnApp.exe"}}},
      {"mode", "test"}};
  FakeTirnApp app(options);
  const fs::path dir = fs::temp_directory_path() / "tirnhud-e2e";
  fs::remove_all(dir);
  fs::create_directories(dir);
  Hud hud(pipe, dir); // throws when it cannot be started

  // Handshake: auth with the token, then ready after the hello.
  auto auth = app.waitForFrame("auth", kPatience);
  ASSERT_TRUE(auth) << hud.log();
  EXPECT_EQ(auth->frame.value("token", ""), kToken);
  ASSERT_TRUE(app.waitForFrame("ready", kPatience)) << hud.log();
  // A full state report on connection: panel closed, hidden.
  auto state = app.waitForFrame("state", kPatience);
  ASSERT_TRUE(state) << hud.log();
  EXPECT_EQ(state->frame["panel"], "closed");
  EXPECT_EQ(state->frame["visible"], false);
  EXPECT_TRUE(hud.waitLog("IPC connected to tirnApp 9.9.9 (test)"));

  // tirnApp opens the panel: a new state report says so.
  std::size_t mark = app.recordCount();
  app.send({{"t", "cmd"}, {"cmd", "panel.open"}});
  state = app.waitForFrame("state", kPatience, mark);
  ASSERT_TRUE(state) << hud.log();
  EXPECT_EQ(state->frame["panel"], "open");
  EXPECT_EQ(state->frame["visible"], true);

  // The page's commands: a window query and an action frame back to tirnApp.
  hud.invoke("hud_window_state");
  EXPECT_TRUE(
      hud.waitLog("test shell: answer hud_window_state {\"visible\":true,\"clickThrough\":false"))
      << hud.log();
  mark = app.recordCount();
  hud.invoke("hud_ipc_send", {{"frame", {{"t", "voice.mute"}, {"on", true}}}});
  auto action = app.waitForFrame("voice.mute", kPatience, mark);
  ASSERT_TRUE(action) << hud.log();
  EXPECT_EQ(action->frame["on"], true);

  // Frames reach the page numbered, in order.
  app.send({{"t", "message.new"}, {"id", "m1"}, {"text", "hello from the e2e"}});
  EXPECT_TRUE(hud.waitLog("test shell: event hud://ipc {\"n\":")) << hud.log();
  EXPECT_TRUE(hud.waitLog("\"text\":\"hello from the e2e\"")) << hud.log();

  // The panel closes again on tirnApp's word.
  mark = app.recordCount();
  app.send({{"t", "cmd"}, {"cmd", "panel.close"}});
  state = app.waitForFrame("state", kPatience, mark);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->frame["panel"], "closed");

  // A session ends: the host releases it by its id.
  mark = app.recordCount();
  app.send({{"t", "session.end"}, {"sessionId", "s-42"}});
  auto released = app.waitForFrame("session.released", kPatience, mark);
  ASSERT_TRUE(released) << hud.log();
  EXPECT_EQ(released->frame["sessionId"], "s-42");

  // The log file is shared for deletion: it can be renamed (or removed) under
  // the running host, whose later lines land in the renamed file.
  ASSERT_TRUE(hud.moveLog(dir / "hud-moved.log")) << GetLastError();

  // Shutdown: the process leaves with code 0.
  hud.closeInput();
  app.send({{"t", "cmd"}, {"cmd", "shutdown"}});
  EXPECT_EQ(hud.waitExit(kPatience), ExitStatus::exited(0)) << hud.log();
  EXPECT_NE(hud.log().find("IPC client finished — exiting"), std::string::npos) << hud.log();
}

} // namespace
