/*
 * Runs the UI thread's message loop and feeds it work posted from other threads. dispatch() queues
 * a task under a mutex and posts a wake message to a message-only window; dispatchAfter() stores
 * the task under a fresh id and posts a message that starts a window timer on the UI thread. Tasks
 * run with the lock released. When run() leaves its loop, or the loop is destroyed, it marks
 * itself ended and drops queued and timed tasks, and later dispatches return false.
 */
#include "shell/ui_loop_win.hpp"

#include "platform/win_util.hpp"

#include <tirn/error.hpp>

namespace tirnhud {

namespace {
constexpr wchar_t kClassName[] = L"tirnHUD.uiloop";
// Private messages above WM_APP, the range Windows leaves to an application's own messages.
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr UINT kStartTimer = WM_APP + 3;
} // namespace

UiLoopWin::UiLoopWin(std::function<void(const std::string &)> onTaskError)
    : mThread(GetCurrentThreadId()),
      mWindow(kClassName, "UI loop's window",
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                return onMessage(window, message, wParam, lParam);
              }),
      mOnError(std::move(onTaskError)) {}

UiLoopWin::~UiLoopWin() {
  std::lock_guard lock(mLock);
  mEnded = true;
  mTasks.clear();
  mTimers.clear();
}

void UiLoopWin::setTaskErrorHandler(std::function<void(const std::string &)> handler) {
  mOnError = std::move(handler);
}

std::optional<LRESULT> UiLoopWin::onMessage(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  switch (message) {
  case kRunTasks:
    runTasks();
    return 0;
  case kStartTimer:
    // lParam carries the delay: timers belong to the window's thread.
    SetTimer(window, wParam, static_cast<UINT>(lParam), nullptr);
    return 0;
  case WM_TIMER:
    // Killed first because window timers repeat, so each delayed task runs once.
    KillTimer(window, wParam);
    runTimer(wParam);
    return 0;
  case kQuit:
    // Ends GetMessageW's loop in run(); run() returns mExitCode, which quit() set.
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  default:
    return std::nullopt;
  }
}

void UiLoopWin::runTasks() {
  // Drains the whole queue in one wake: several dispatches post several kRunTasks messages, and
  // later ones find the queue empty and return.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mLock);
      if (mTasks.empty() || mEnded)
        return;
      task = std::move(mTasks.front());
      mTasks.pop_front();
    }
    try {
      // Run outside the lock so a task may call dispatch() or dispatchAfter() without deadlock.
      task();
    } catch (const std::exception &e) {
      if (mOnError)
        mOnError(e.what());
    }
  }
}

void UiLoopWin::runTimer(UINT_PTR id) {
  std::function<void()> task;
  {
    std::lock_guard lock(mLock);
    auto it = mTimers.find(id);
    if (it == mTimers.end() || mEnded)
      return;
    task = std::move(it->second);
    mTimers.erase(it);
  }
  try {
    task();
  } catch (const std::exception &e) {
    if (mOnError)
      mOnError(e.what());
  }
}

bool UiLoopWin::dispatch(std::function<void()> task) {
  {
    std::lock_guard lock(mLock);
    if (mEnded)
      return false;
    mTasks.push_back(std::move(task));
  }
  return PostMessageW(mWindow.hwnd(), kRunTasks, 0, 0) != FALSE;
}

bool UiLoopWin::dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  UINT_PTR id;
  {
    std::lock_guard lock(mLock);
    if (mEnded)
      return false;
    // Ids start at 1 and only grow, so each pending timer has its own id.
    id = mNextTimer++;
    mTimers.emplace(id, std::move(task));
  }
  // Delays below USER_TIMER_MINIMUM are raised to it; a 0 ms delay becomes USER_TIMER_MINIMUM.
  const auto ms = std::max<std::int64_t>(USER_TIMER_MINIMUM, delay.count());
  return PostMessageW(mWindow.hwnd(), kStartTimer, id, static_cast<LPARAM>(ms)) != FALSE;
}

int UiLoopWin::run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Under the lock, so a dispatch racing the end either lands before the clear or is refused.
  std::lock_guard lock(mLock);
  mEnded = true;
  mTasks.clear();
  mTimers.clear();
  return mExitCode;
}

void UiLoopWin::quit(int exitCode) {
  {
    std::lock_guard lock(mLock);
    mExitCode = exitCode;
  }
  PostMessageW(mWindow.hwnd(), kQuit, static_cast<WPARAM>(exitCode), 0);
}

bool UiLoopWin::ended() const {
  std::lock_guard lock(mLock);
  return mEnded;
}

} // namespace tirnhud
