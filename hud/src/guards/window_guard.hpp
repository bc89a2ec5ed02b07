// The guards of the HUD window as the overlay drives them. The window shell
// makes one with each window (the Win32 window: the subclass of
// guards_win.hpp; the X11 window: nothing to guard, see window_x11.cpp), and
// the overlay's window set-up installs it as its first step, before the first
// click-through change. After that: the backstop after every transition, the
// style words of the snapshot and the diagnostic transition log.
//
// Threading: UI thread only (the thread that owns the window).
#pragma once

#include "guards/style_words.hpp"
#include "platform/log.hpp"

#include <cstdint>
#include <string_view>

namespace tirnhud {

class WindowGuard {
public:
  virtual ~WindowGuard() = default;

  // Reads the off switches (TIRNHUD_NO_FRAME_GUARD, TIRNHUD_NO_WINDOW_GUARD)
  // where the platform has guards, logs them and installs what they leave
  // on; keeps `log` for the lines below. Throws tirn::Error with the
  // start-up text when the window guard cannot be installed: start-up stops.
  virtual void install(LogFn log) = 0;

  // The style words and the expected-style check for `clickThrough`.
  virtual StyleReport describe(bool clickThrough) = 0;
  // After every show, hide, click-through change and successful bounds
  // change: tool window, no caption, topmost. Failures are warnings.
  virtual void applyFramelessStyle() = 0;
  // The diagnostic line after a transition (and the window messages that
  // led to it, where they are recorded).
  virtual void transitionLog(std::string_view cause, bool clickThrough, bool panel,
                             std::uint64_t generation) = 0;
};

} // namespace tirnhud
