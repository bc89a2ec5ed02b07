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
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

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
  // tirnhud-testshell.exe with `args` and the environment changes `env`
  // (an empty value removes a variable), its log in `dir`.
  Hud(const std::vector<std::string> &args, std::map<std::string, std::string> env,
      const fs::path &dir)
      : mLog(dir / "hud.log"), mProcess(options(args, std::move(env), dir, mLog)) {}
  // Spawn mode against `pipe`.
  Hud(const std::string &pipe, const fs::path &dir)
      : Hud({"--stage"},
            {{"TIRNHUD_MODE", "spawn"},
             {"TIRNHUD_PROTOCOL", "1"},
             {"TIRNHUD_PIPE", pipe},
             {"TIRNHUD_TOKEN", kToken}},
            dir) {}

  // A page command, as the page would invoke it.
  void invoke(const std::string &name, Json args = Json::object()) {
    mProcess.write(Json{{"invoke", name}, {"args", std::move(args)}}.dump() + "\n");
  }
  // A page command and its answer, as the test shell logs it.
  std::optional<Json> ask(const std::string &name, Json args = Json::object()) {
    const std::size_t from = log().size();
    invoke(name, std::move(args));
    const std::string prefix = "test shell: answer " + name + " ";
    if (!waitLog(prefix, kPatience, from))
      return std::nullopt;
    const std::string text = log();
    const auto at = text.find(prefix, from) + prefix.size();
    return Json::parse(text.substr(at, text.find('\n', at) - at), nullptr, false);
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
  // Waits for a log line containing `text` (at byte `from` or later).
  bool waitLog(const std::string &text, std::chrono::milliseconds limit = kPatience,
               std::size_t from = 0) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string now = log();
      if (now.size() > from && now.find(text, from) != std::string::npos)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

private:
  // Page commands on standard input, standard output and error in one file.
  static ChildOptions options(const std::vector<std::string> &args,
                              std::map<std::string, std::string> env, const fs::path &dir,
                              const fs::path &log) {
    ChildOptions options;
    options.argv = {tirn::win::narrow(TIRNHUD_TESTSHELL_EXE)};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.insert(options.argv.end(), {"--log", log.string()});
    options.env = tirnhud::testing::hudEnvironment(std::move(env));
    options.workingDir = dir.string();
    options.stdoutTo = options.stderrTo = ChildOptions::Output::file((dir / "stderr.txt").string());
    return options;
  }

  fs::path mLog;
  ChildProcess mProcess;
};

// A fresh folder for one run.
fs::path freshDir(const std::string &name) {
  const fs::path dir = fs::temp_directory_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(HudEndToEndWin, SpawnModeOverARealNamedPipe) {
  const std::string pipe = "\\\\.\\pipe\\tirnhud-e2e-" + std::to_string(GetCurrentProcessId());
  FakeTirnAppOptions options;
  options.path = pipe;
  options.token = kToken;
  options.helloExtra = {
      {"server", {{"app", "tirnApp"}, {"version", "9.9.9"}, {"exe", "C:\\Apps\\TirnApp.exe"}}},
      {"mode", "test"}};
  FakeTirnApp app(options);
  const fs::path dir = freshDir("tirnhud-e2e");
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

namespace guards {

// The HUD window's handle from the "overlay installed (…, hwnd=0x…, …)" line.
HWND hudWindow(const std::string &log) {
  const std::string key = "overlay installed (bench=false, hwnd=";
  const auto at = log.find(key);
  if (at == std::string::npos)
    return nullptr;
  return reinterpret_cast<HWND>(
      static_cast<std::uintptr_t>(std::stoull(log.substr(at + key.size()), nullptr, 16)));
}

LONG_PTR word(HWND w, int index) {
  return GetWindowLongPtrW(w, index);
}

struct GuardRun {
  const char *name;
  std::map<std::string, std::string> env;
  bool windowGuard;
  bool frameGuard;
  const char *frameLine;  // the frame guard's start-up line
  const char *windowLine; // the window guard's start-up line
};

class GuardsOnTheStartupPath : public ::testing::TestWithParam<GuardRun> {};

// The running host installs the guards itself, first in the window set-up;
// another process then writes WS_EX_APPWINDOW and a caption into the live
// window, and the guards (or, without the subclass, the backstop of the next
// transition) keep it a captionless tool window.
TEST_P(GuardsOnTheStartupPath, StyleWritesFromAnotherProcess) {
  const GuardRun &run = GetParam();
  const fs::path dir = freshDir(std::string("tirnhud-guards-") + run.name);
  Hud hud({"--stage"}, run.env, dir);
  ASSERT_TRUE(hud.waitLog("overlay installed (")) << hud.log();
  const std::string started = hud.log();

  // The switches' lines, then the subclass, before the first click-through
  // change of the set-up.
  const auto frameAt = started.find(run.frameLine);
  const auto windowAt = started.find(run.windowLine);
  const auto clickThroughAt = started.find("transition click-through on:");
  ASSERT_NE(frameAt, std::string::npos) << started;
  ASSERT_NE(windowAt, std::string::npos) << started;
  EXPECT_LT(frameAt, windowAt);
  EXPECT_LT(windowAt, clickThroughAt);
  EXPECT_EQ(started.find("window guard installed") != std::string::npos, run.windowGuard);

  HWND w = hudWindow(started);
  ASSERT_TRUE(IsWindow(w)) << started;
  // Another process turns the HUD into a taskbar window with a title bar.
  SetWindowLongPtrW(w, GWL_EXSTYLE, (word(w, GWL_EXSTYLE) & ~WS_EX_TOOLWINDOW) | WS_EX_APPWINDOW);
  SetWindowLongPtrW(w, GWL_STYLE, word(w, GWL_STYLE) | WS_CAPTION);
  const LONG_PTR ex = word(w, GWL_EXSTYLE);
  const LONG_PTR style = word(w, GWL_STYLE);
  EXPECT_EQ((ex & WS_EX_APPWINDOW) == 0, run.windowGuard) << std::hex << ex;
  EXPECT_EQ((ex & WS_EX_TOOLWINDOW) != 0, run.windowGuard) << std::hex << ex;
  EXPECT_EQ((style & WS_CAPTION) == 0, run.windowGuard && run.frameGuard) << std::hex << style;

  // The next transition: the backstop restores what the subclass did not
  // keep, and the ring shows what it guarded.
  ASSERT_TRUE(hud.ask("hud_show")) << hud.log();
  EXPECT_EQ(word(w, GWL_EXSTYLE) & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), WS_EX_TOOLWINDOW);
  EXPECT_EQ((word(w, GWL_STYLE) & WS_CAPTION) == 0, run.frameGuard);
  const std::string log = hud.log();
  const auto ring = log.find("window messages leading to show");
  EXPECT_EQ(ring != std::string::npos, run.windowGuard) << log;
  if (ring != std::string::npos) {
    EXPECT_NE(log.find(", guarded to ", ring), std::string::npos) << log;
  }

  hud.invoke("hud_quit");
  hud.closeInput();
  EXPECT_EQ(hud.waitExit(kPatience), ExitStatus::exited(0)) << hud.log();
}

constexpr char kFrameOn[] = "info frame guard enabled (WS_CAPTION stripped on every style write, "
                            "WM_NCACTIVATE lParam=-1, NCUAH draw suppressed)";
constexpr char kWindowOn[] = "info window guard installed (TOOLWINDOW pinned on every style write)";

INSTANTIATE_TEST_SUITE_P(
    Switches, GuardsOnTheStartupPath,
    ::testing::Values(
        GuardRun{"Both", {}, true, true, kFrameOn, kWindowOn},
        GuardRun{"NoFrameGuard",
                 {{"TIRNHUD_NO_FRAME_GUARD", "1"}},
                 true,
                 false,
                 "warn frame guard DISABLED by TIRNHUD_NO_FRAME_GUARD — diagnostics only",
                 kWindowOn},
        GuardRun{"NoWindowGuard",
                 {{"TIRNHUD_NO_WINDOW_GUARD", "1"}},
                 false,
                 true,
                 kFrameOn,
                 "warn window guard DISABLED by TIRNHUD_NO_WINDOW_GUARD — diagnostics only"}),
    [](const auto &p) { return std::string(p.param.name); });

// Without its subclass the HUD does not run: exit code 1 and the reason; the
// diagnostic switch is the one way to run without it.
TEST(GuardsOnTheStartupPathRefused, FailingSubclassStopsStartup) {
  const fs::path dir = freshDir("tirnhud-guards-refused");
  {
    Hud hud({"--stage"}, {{"TIRNHUD_TESTSHELL_REFUSE_SUBCLASS", "1"}}, dir);
    hud.closeInput();
    EXPECT_EQ(hud.waitExit(kPatience), ExitStatus::exited(1)) << hud.log();
    const std::string log = hud.log();
    EXPECT_NE(log.find("error tirnHUD could not start: could not install the window guard "
                       "(SetWindowSubclass failed) — refusing to run without it"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("overlay installed"), std::string::npos) << log;
  }
  Hud hud({"--stage"},
          {{"TIRNHUD_TESTSHELL_REFUSE_SUBCLASS", "1"}, {"TIRNHUD_NO_WINDOW_GUARD", "1"}}, dir);
  EXPECT_TRUE(hud.waitLog("overlay installed (")) << hud.log();
  hud.invoke("hud_quit");
  hud.closeInput();
  EXPECT_EQ(hud.waitExit(kPatience), ExitStatus::exited(0)) << hud.log();
}

} // namespace guards

namespace panel {

// A window standing in for the game, with a thread and message loop of its
// own, that has the foreground before the panel opens.
class Game {
public:
  Game() {
    std::promise<HWND> made;
    mThread = std::thread([&] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"tirn-e2e-game";
      RegisterClassW(&wc);
      HWND w = CreateWindowExW(0, wc.lpszClassName, L"game", WS_POPUP | WS_VISIBLE, 50, 50, 400,
                               300, nullptr, nullptr, wc.hInstance, nullptr);
      mThreadId = GetCurrentThreadId();
      made.set_value(w);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
      DestroyWindow(w);
    });
    mWindow = made.get_future().get();
  }
  ~Game() {
    PostThreadMessageW(mThreadId, WM_QUIT, 0, 0);
    mThread.join();
  }
  HWND hwnd() const { return mWindow; }

private:
  std::thread mThread;
  DWORD mThreadId = 0;
  HWND mWindow = nullptr;
};

bool waitForeground(HWND w) {
  for (int i = 0; i < 100 && GetForegroundWindow() != w; ++i)
    std::this_thread::sleep_for(50ms);
  return GetForegroundWindow() == w;
}

// The panel takes the keyboard into the webview (the test shell records the
// call) and hands the foreground back to the game when it closes; the
// snapshot names the platform and the engine's set-up.
TEST(PanelKeyboard, FocusGoesIntoTheWebviewAndBackToTheGame) {
  Game game;
  ASSERT_TRUE(game.hwnd());
  SetForegroundWindow(game.hwnd());
  ASSERT_TRUE(waitForeground(game.hwnd()));
  const fs::path dir = freshDir("tirnhud-panel");
  Hud hud({"--stage"}, {}, dir);
  ASSERT_TRUE(hud.waitLog("overlay installed (")) << hud.log();

  auto state = hud.ask("hud_window_state");
  ASSERT_TRUE(state) << hud.log();
  EXPECT_EQ((*state)["platform"], "windows");
  EXPECT_EQ((*state)["webview2"],
            Json({{"customEnvironment", false}, {"reputationCheckingDisabled", nullptr}}));
  EXPECT_EQ(hud.log().find("test shell: webview focus moved in"), std::string::npos);

  auto opened = hud.ask("hud_open_panel");
  ASSERT_TRUE(opened) << hud.log();
  EXPECT_EQ((*opened)["panelOpen"], true);
  EXPECT_EQ((*opened)["focused"], true);
  EXPECT_TRUE(hud.waitLog("test shell: webview focus moved in (programmatic)")) << hud.log();

  auto closed = hud.ask("hud_close_panel");
  ASSERT_TRUE(closed) << hud.log();
  EXPECT_EQ((*closed)["panelOpen"], false);
  EXPECT_TRUE(waitForeground(game.hwnd())) << hud.log();

  hud.invoke("hud_quit");
  hud.closeInput();
  EXPECT_EQ(hud.waitExit(kPatience), ExitStatus::exited(0)) << hud.log();
}

} // namespace panel

namespace folders {

struct FolderRun {
  const char *name;
  bool windowsFolders; // APPDATA and LOCALAPPDATA set
};

class UserFolders : public ::testing::TestWithParam<FolderRun> {};

// Without APPDATA and LOCALAPPDATA there is no default attach file and no
// data folder, whatever HOME and XDG_* say; with them both are used.
TEST_P(UserFolders, AttachFileAndDataFolder) {
  const FolderRun &run = GetParam();
  const fs::path dir = freshDir(std::string("tirnhud-folders-") + run.name);
  std::map<std::string, std::string> env = {
      {"APPDATA", run.windowsFolders ? (dir / "roaming").string() : ""},
      {"LOCALAPPDATA", run.windowsFolders ? (dir / "local").string() : ""},
      {"HOME", (dir / "home").string()},
      {"XDG_CONFIG_HOME", (dir / "xdg-config").string()},
      {"XDG_DATA_HOME", (dir / "xdg-data").string()}};
  Hud hud({"--attach", "--stage"}, env, dir);
  ASSERT_TRUE(hud.waitLog("overlay installed (")) << hud.log();
  ASSERT_TRUE(hud.waitLog("waiting for the attach file (")) << hud.log();
  const std::string log = hud.log();
  if (run.windowsFolders) {
    const fs::path attach = dir / "roaming" / "TirnSpace" / "tirnHUD" / "dev-attach.json";
    EXPECT_NE(log.find("waiting for the attach file (" + attach.string() + ")"), std::string::npos)
        << log;
    EXPECT_NE(log.find("WEBVIEW2_USER_DATA_FOLDER unset — using fallback data folder"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_directory(dir / "local" / "tirnHUD" / "webview2"));
  } else {
    EXPECT_NE(log.find("waiting for the attach file (<no default location>)"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("using fallback data folder"), std::string::npos) << log;
  }
  for (const char *other : {"home", "xdg-config", "xdg-data"})
    EXPECT_FALSE(fs::exists(dir / other)) << other;

  hud.invoke("hud_quit");
  hud.closeInput();
  EXPECT_EQ(hud.waitExit(kPatience), ExitStatus::exited(0)) << hud.log();
}

INSTANTIATE_TEST_SUITE_P(Windows, UserFolders,
                         ::testing::Values(FolderRun{"Unset", false}, FolderRun{"Set", true}),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace folders

} // namespace
