// The GTK shell's UI loop: the thread that runs GTK, the task queue and
// timers other threads hand work to, and the loop's end.
//
// Threading: made and run on the UI thread; dispatch(), dispatchAfter(),
// quit() and isUiThread() from any thread. The loop's end (run() returning,
// or close()) destroys queued tasks and waiting timers unrun.
#pragma once

#include "shell/types.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace tirnhud {

class GtkLoop {
public:
  GtkLoop();
  ~GtkLoop();
  GtkLoop(const GtkLoop &) = delete;
  GtkLoop &operator=(const GtkLoop &) = delete;

  // Where a failed task is reported.
  void setLog(LogFn log) { mLog = std::move(log); }

  bool dispatch(std::function<void()> task);
  bool dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task);
  bool isUiThread() const { return std::this_thread::get_id() == mUiThread; }
  // Runs until quit(), then closes the queues; answers quit()'s code.
  int run();
  void quit(int exitCode);
  // Ends task delivery now. UI thread.
  void close();

private:
  struct Timer {
    GtkLoop *loop;
    std::function<void()> task;
    guint source; // written under mLock before the loop can fire it
  };
  static gboolean runTasksThunk(gpointer data);
  static gboolean timerThunk(gpointer data);
  static void timerDestroy(gpointer data);
  void runTasks();
  void runTask(std::function<void()> &task) noexcept;

  const std::thread::id mUiThread = std::this_thread::get_id();
  LogFn mLog;       // set before the loop runs
  std::mutex mLock; // guards the members below
  std::deque<std::function<void()>> mTasks;
  std::set<guint> mTimers; // timer sources not yet fired
  guint mTasksSource = 0;  // pending idle source running mTasks, or 0
  bool mClosed = false;

  std::atomic<int> mExitCode{0};
  std::atomic<bool> mQuitEarly{false};
};

} // namespace tirnhud
