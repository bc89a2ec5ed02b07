/*
 * Runs GTK's main loop and lets any thread hand it work. dispatch() appends to a locked queue and
 * arms one high-priority idle source that drains the whole queue, while dispatchAfter() gives each
 * delayed task a heap Timer owned by its own GLib timeout source. quit() stores the exit code and
 * stops gtk_main directly or through an idle callback. After close(), dispatches return false and
 * pending sources are removed, dropping their tasks unrun.
 */
#include "shell/loop_gtk.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tirnhud {

GtkLoop::GtkLoop() = default;

GtkLoop::~GtkLoop() {
  close();
}

bool GtkLoop::dispatch(std::function<void()> task) {
  std::lock_guard lock(mLock);
  if (mClosed)
    return false;
  mTasks.push_back(std::move(task));
  // At most one idle source is pending; tasks dispatched before it fires join its queue, so three
  // quick dispatches give one callback running all three in order.
  if (!mTasksSource)
    mTasksSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GtkLoop::runTasksThunk, this, nullptr);
  return true;
}

bool GtkLoop::dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  // Negative delays clamp to 0 and huge ones to G_MAXUINT, so the cast to guint cannot wrap.
  const auto interval = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXUINT));
  std::lock_guard lock(mLock);
  if (mClosed)
    return false;
  auto *timer = new Timer{this, std::move(task), 0};
  // The callback takes mLock before it reads `source`, so the id is in
  // place even when the loop fires the timer at once.
  timer->source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &GtkLoop::timerThunk, timer,
                                     &GtkLoop::timerDestroy);
  mTimers.insert(timer->source);
  return true;
}

int GtkLoop::run() {
  // A quit() made on the UI thread before run() finds no main loop to stop, so this flag keeps
  // gtk_main from starting.
  if (!mQuitEarly.load())
    gtk_main();
  close();
  return mExitCode.load();
}

void GtkLoop::quit(int exitCode) {
  mExitCode = exitCode;
  mQuitEarly = true;
  if (isUiThread()) {
    if (gtk_main_level() > 0)
      gtk_main_quit();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0)
          gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void GtkLoop::close() {
  std::deque<std::function<void()>> dropped;
  std::vector<guint> sources;
  {
    std::lock_guard lock(mLock);
    mClosed = true;
    dropped.swap(mTasks);
    sources.assign(mTimers.begin(), mTimers.end());
    mTimers.clear();
    if (mTasksSource)
      sources.push_back(mTasksSource);
    mTasksSource = 0;
  }
  // Outside the lock: removing a timer destroys its task, whose captures
  // may dispatch again (and are refused). Waiters see a broken promise.
  for (guint source : sources)
    g_source_remove(source);
}

gboolean GtkLoop::runTasksThunk(gpointer data) {
  static_cast<GtkLoop *>(data)->runTasks();
  return G_SOURCE_REMOVE;
}

gboolean GtkLoop::timerThunk(gpointer data) {
  auto *timer = static_cast<Timer *>(data);
  {
    std::lock_guard lock(timer->loop->mLock);
    // Dropped from mTimers before the task runs, so a close() from inside the task no longer lists
    // this source; returning G_SOURCE_REMOVE then lets GLib call timerDestroy, which frees the
    // Timer.
    timer->loop->mTimers.erase(timer->source);
  }
  timer->loop->runTask(timer->task);
  return G_SOURCE_REMOVE;
}

void GtkLoop::timerDestroy(gpointer data) {
  delete static_cast<Timer *>(data);
}

void GtkLoop::runTasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mLock);
    tasks.swap(mTasks);
    // Cleared together with the swap, so a dispatch() made by a running task arms a fresh idle
    // source instead of counting on this finished one.
    mTasksSource = 0;
  }
  for (auto &task : tasks)
    runTask(task);
}

void GtkLoop::runTask(std::function<void()> &task) noexcept {
  try {
    task();
  } catch (const std::exception &e) {
    if (mLog)
      mLog(Severity::Warn, std::string("UI task failed: ") + e.what());
  } catch (...) {
    if (mLog)
      mLog(Severity::Warn, "UI task failed");
  }
}

} // namespace tirnhud
