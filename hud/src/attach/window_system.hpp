// What the attach tracker needs from the window system: the foreground
// window, the facts of one window, its frame rectangle, and notice of
// foreground and location changes. Each platform implements it in its own
// file (window_system_x11.cpp, window_system_win.cpp), made by
// createWindowSystem().
//
// Threading: every member is called on the UI thread, and the events are
// delivered there (from the UI loop), never from inside a member call.
#pragma once

#include "attach/classify.hpp"
#include "attach/types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tirnhud::attach {

struct WindowEvents {
  // The foreground may have changed, or the foreground window was
  // minimised, restored, hidden or ended a move: classify again.
  std::function<void()> foregroundChanged;
  // The window moved or changed size.
  std::function<void(WindowId)> locationChanged;
};

class WindowSystem {
public:
  virtual ~WindowSystem() = default;

  // Starts delivering events. All or nothing: on failure nothing stays
  // installed and the answer is the warning to log.
  virtual std::optional<std::string> start(WindowEvents events) = 0;
  // Stops delivering events; events already queued are dropped.
  virtual void stop() = 0;

  // The window that has the foreground, if any.
  virtual std::optional<WindowId> foreground() = 0;
  // Everything about one window; none when it is not (or no longer) a window.
  virtual std::optional<WindowFacts> describe(WindowId window) = 0;
  // The visible frame rectangle; none when the window no longer exists.
  virtual std::optional<Rect> frameRect(WindowId window) = 0;

  // How executable names compare on this platform.
  virtual ClassifyOptions classifyOptions() const = 0;
};

// The platform's window system. Throws tirn::Error when it cannot be reached
// (for example without a display).
std::unique_ptr<WindowSystem> createWindowSystem();

} // namespace tirnhud::attach
