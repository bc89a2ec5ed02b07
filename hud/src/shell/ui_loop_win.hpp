// The UI thread's loop on Windows: the thread's message loop, tasks posted to
// it from any thread (a message-only window wakes it), and delayed tasks on
// window timers of that same window.
//
// Threading: made on the UI thread, which then calls run(). dispatch(),
// dispatchAfter() and quit() may be called from any thread.
#pragma once

#include "platform/message_window_win.hpp"

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tirnhud {

class UiLoopWin {
public:
  // `onTaskError` hears what a task threw (UI thread).
  explicit UiLoopWin(std::function<void(const std::string &)> onTaskError = {});
  ~UiLoopWin();
  UiLoopWin(const UiLoopWin &) = delete;
  UiLoopWin &operator=(const UiLoopWin &) = delete;

  void setTaskErrorHandler(std::function<void(const std::string &)> handler);
  // False (task dropped) once the loop has ended.
  bool dispatch(std::function<void()> task);
  bool dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task);
  bool isUiThread() const { return GetCurrentThreadId() == mThread; }
  // Runs until quit(); answers its code. Tasks still queued then are
  // destroyed unrun.
  int run();
  void quit(int exitCode);
  bool ended() const;

private:
  std::optional<LRESULT> onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void runTasks();
  void runTimer(UINT_PTR id);

  const DWORD mThread;
  win::MessageWindow mWindow;
  std::function<void(const std::string &)> mOnError; // UI thread

  mutable std::mutex mLock; // guards the members below
  std::deque<std::function<void()>> mTasks;
  std::map<UINT_PTR, std::function<void()>> mTimers;
  UINT_PTR mNextTimer = 1;
  bool mEnded = false;
  int mExitCode = 0;
};

} // namespace tirnhud
