// The tracker on Windows' own window system, run under Wine with real
// top-level windows: the stand-in game runs in a process of its own, the
// hooks deliver whatever events Wine raises through this thread's message
// loop, and the tracker classifies on them.
#include "attach/tracker.hpp"
#include "attach/window_system.hpp"
#include "platform/desktop_win.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/win/text.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

namespace tirnhud::attach {
namespace {

using namespace std::chrono_literals;

// Pumps this thread's messages until `done` or the time is up.
template <class F> bool pumpUntil(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

// The stand-in game in a process of its own; closed with the test.
class Game {
public:
  Game(const std::wstring &title, int percent)
      : mTitle(title), mProcess(gameOptions(title, percent)) {
    pumpUntil([&] { return (mWindow = FindWindowW(L"TirnAttachTestGame", title.c_str())); });
  }
  ~Game() {
    if (mWindow)
      PostMessageW(mWindow, WM_CLOSE, 0, 0);
    mProcess.wait(5s);
  }
  HWND window() const { return mWindow; }
  std::string hwnd() const {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)(UINT_PTR)mWindow);
    return text;
  }

private:
  static tirn::testing::ChildOptions gameOptions(const std::wstring &title, int percent) {
    tirn::testing::ChildOptions options{
        {tirn::testing::besideThisProgram("attach_game_win.exe").string(), tirn::win::narrow(title),
         std::to_string(percent)}};
    options.input = tirn::testing::ChildOptions::Input::Null;
    options.stdoutTo = options.stderrTo = tirn::testing::ChildOptions::Output::inherit();
    return options;
  }
  std::wstring mTitle;
  tirn::testing::ChildProcess mProcess;
  HWND mWindow = nullptr;
};

// Passes the real system's events on and counts them.
class CountingSystem final : public WindowSystem {
public:
  explicit CountingSystem(WindowSystem &inner) : mInner(inner) {}
  int foregroundEvents = 0;
  int locationEvents = 0;
  std::optional<std::string> start(WindowEvents events) override {
    WindowEvents counted;
    counted.foregroundChanged = [this, f = events.foregroundChanged] {
      ++foregroundEvents;
      f();
    };
    counted.locationChanged = [this, f = events.locationChanged](WindowId w) {
      ++locationEvents;
      f(w);
    };
    return mInner.start(std::move(counted));
  }
  void stop() override { mInner.stop(); }
  std::optional<WindowId> foreground() override { return mInner.foreground(); }
  std::optional<WindowFacts> describe(WindowId w) override { return mInner.describe(w); }
  std::optional<Rect> frameRect(WindowId w) override { return mInner.frameRect(w); }
  ClassifyOptions classifyOptions() const override { return mInner.classifyOptions(); }

private:
  WindowSystem &mInner;
};

class AttachWin : public testing::Test {
protected:
  void SetUp() override {
    real = createWindowSystem();
    counting = std::make_unique<CountingSystem>(*real);
    TrackerHooks hooks;
    hooks.monitors = [this] { return desktop->monitors(); };
    hooks.emit = [this](const Json &state) {
      emitted.push_back(state);
      return true;
    };
    hooks.log = [this](LogLevel, std::string_view text) { logs.emplace_back(text); };
    tracker = Tracker::create(*counting, nullptr, hooks, true);
    tracker->start();
  }
  void TearDown() override {
    tracker->stop();
    RecordProperty("foregroundEvents", counting->foregroundEvents);
    RecordProperty("locationEvents", counting->locationEvents);
    std::printf("Wine delivered %d foreground and %d location events\n", counting->foregroundEvents,
                counting->locationEvents);
  }

  // Waits for the hooks to settle the state by themselves; when Wine sends
  // nothing for this window, asks for a classification as a command would.
  Json settle(const std::function<bool(const Json &)> &wanted) {
    pumpUntil([&] { return wanted(tracker->state()); }, 5s);
    if (!wanted(tracker->state()))
      tracker->reevaluate();
    return tracker->state();
  }

  std::unique_ptr<DesktopQueries> desktop = createDesktopQueries(); // the host's monitor list
  std::unique_ptr<WindowSystem> real;
  std::unique_ptr<CountingSystem> counting;
  std::shared_ptr<Tracker> tracker;
  std::vector<Json> emitted;
  std::vector<std::string> logs;
};

TEST_F(AttachWin, HooksInstallAndAWindowCoveringItsWorkAreaAttaches) {
  // All four hook ranges were installed.
  for (const auto &line : logs)
    EXPECT_EQ(line.find("SetWinEventHook failed"), std::string::npos) << line;
  Game game(L"Full Game", 100);
  ASSERT_TRUE(game.window());
  const Json state = settle([&](const Json &s) {
    return !s["attached"].is_null() && s["attached"]["hwnd"] == game.hwnd();
  });
  ASSERT_FALSE(state["attached"].is_null()) << state.dump();
  EXPECT_EQ(state["attached"]["hwnd"], game.hwnd());
  EXPECT_EQ(state["attached"]["title"], "Full Game");
  const std::string exe = state["attached"]["exe"];
  EXPECT_NE(exe.find("attach_game_win.exe"), std::string::npos) << exe;
  EXPECT_TRUE(state["reason"].is_null());
  EXPECT_TRUE(state["firstAttach"].get<bool>());
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(game.window(), MONITOR_DEFAULTTOPRIMARY), &info);
  EXPECT_EQ(state["attached"]["bounds"]["width"], info.rcWork.right - info.rcWork.left);
  EXPECT_EQ(state["attached"]["bounds"]["height"], info.rcWork.bottom - info.rcWork.top);
  // Wine's one monitor at 100 %: index 0 of the desktop's list, 96 DPI.
  EXPECT_EQ(state["attached"]["monitor"], (Json{{"index", 0}, {"dpi", 96}}));
  EXPECT_FALSE(emitted.empty());
  // A move of the attached window reaches the tracker as a location event,
  // or at the latest with the next classification.
  SetWindowPos(game.window(), nullptr, info.rcWork.left + 5, info.rcWork.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const Json moved = settle([&](const Json &s) {
    return !s["attached"].is_null() && s["attached"]["bounds"]["x"] == info.rcWork.left + 5;
  });
  EXPECT_EQ(moved["attached"]["bounds"]["x"], info.rcWork.left + 5) << moved.dump();
}

TEST_F(AttachWin, AWindowCovering97PercentDoesNotAttach) {
  Game game(L"Windowed Game", 97);
  ASSERT_TRUE(game.window());
  const Json state = settle([](const Json &s) { return s["reason"] == "notCoveringWorkArea"; });
  EXPECT_EQ(state["reason"], "notCoveringWorkArea") << state.dump();
  EXPECT_TRUE(state["attached"].is_null());
}

TEST_F(AttachWin, ThisProcesssOwnWindowChangesNothing) {
  Game game(L"Game Under Own", 100);
  const Json before = settle([&](const Json &s) { return !s["attached"].is_null(); });
  ASSERT_FALSE(before["attached"].is_null());
  // A window of this process, covering the work area, takes the foreground.
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TirnAttachOwnWindow";
  RegisterClassW(&windowClass);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  HWND own = CreateWindowExW(
      0, windowClass.lpszClassName, L"own", WS_POPUP | WS_VISIBLE, info.rcWork.left,
      info.rcWork.top, info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top,
      nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_TRUE(own);
  SetForegroundWindow(own);
  pumpUntil([&] { return GetForegroundWindow() == own; }, 5s);
  EXPECT_EQ(GetForegroundWindow(), own);
  EXPECT_EQ(tracker->reevaluate(), before);
  DestroyWindow(own);
}

} // namespace
} // namespace tirnhud::attach
