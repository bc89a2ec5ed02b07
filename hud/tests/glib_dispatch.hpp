// TrackerHooks::dispatchAfter for tests and benchmarks that run the tracker
// on a plain GLib main loop (no shell): the task runs once from the default
// context after `delay`.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace tirnhud {

inline void glibDispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  using Task = std::function<void()>;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(delay.count()),
      [](gpointer data) {
        (*static_cast<Task *>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task *>(data); });
}

} // namespace tirnhud
