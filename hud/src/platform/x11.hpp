// X11 queries and requests used by the Linux shell: monitors (XRandR and
// _NET_WORKAREA), the EWMH active window, stacking and focus checks, input
// shapes. Every call runs on the UI thread with GDK's display connection;
// X errors are trapped, never fatal.
#pragma once

#include "shell/window.hpp"

#include <tirn/x11.hpp>

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace tirnhud::x11 {

using tirn::x11::ErrorTrap;

// Monitors from XRandR (names, rectangles, primary), work areas from the
// window manager's _NET_WORKAREA clipped to each monitor. `scale` is the
// toolkit's scale factor, giving the effective DPI 96 x scale. Empty when
// XRandR is unavailable.
std::vector<SystemMonitor> monitors(Display *display, int scale);

// The window manager's _NET_ACTIVE_WINDOW, when set.
std::optional<Window> activeWindow(Display *display);
// Whether a window manager announces _NET_ACTIVE_WINDOW support.
bool supportsActiveWindow(Display *display);
// Asks the window manager to activate `target` (source: pager). Without a
// window manager, raises it and sets the input focus directly. False when
// the request could not be made.
bool requestActivate(Display *display, Window target, Window requester);

bool windowExists(Display *display, Window window);
bool isViewable(Display *display, Window window);
// True when no viewable window is stacked above `window` among the root's
// children.
bool isTopmost(Display *display, Window window);
// True when the input focus is `window` or one of its descendants.
bool hasInputFocus(Display *display, Window window);
// The number of rectangles of the window's input shape (0: pointer input
// falls through).
int inputShapeRectangles(Display *display, Window window);
// The window's rectangle relative to the root window.
std::optional<Rect> rootRect(Display *display, Window window);

} // namespace tirnhud::x11
