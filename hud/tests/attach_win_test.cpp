// The tracker on Windows' own window system, run under Wine with real
// top-level windows: the stand-in game runs in a process of its own, the
// hooks deliver whatever events Wine raises through this thread's message
// loop, and the tracker classifies on them.
#include "attach/tracker.hpp"
#include "attach/window_system.hpp"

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

std::wstring besideThisProgram(const wchar_t *name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring out(path);
  return out.substr(0, out.find_last_of(L"\\/") + 1) + name;
}

// The stand-in game in a process of its own; closed with the test.
class Game {
public:
  Game(const std::wstring &title, int percent) : mTitle(title) {
    std::wstring command = L"\"" + besideThisProgram(L"attach_game_win.exe") + L"\" \"" + title +
                           L"\" " + std::to_wstring(percent);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &mProcess))
      throw std::runtime_error("could not start the game");
    CloseHandle(mProcess.hThread);
    pumpUntil([&] { return (mWindow = FindWindowW(L"TirnAttachTestGame", title.c_str())); });
  }
  ~Game() {
    if (mWindow)
      PostMessageW(mWindow, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(mProcess.hProcess, 5000) != WAIT_OBJECT_0)
      TerminateProcess(mProcess.hProcess, 1);
    CloseHandle(mProcess.hProcess);
  }
  HWND window() const { return mWindow; }
  std::string hwnd() const {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)(UINT_PTR)mWindow);
    return text;
  }

private:
  std::wstring mTitle;
  PROCESS_INFORMATION mProcess{};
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
