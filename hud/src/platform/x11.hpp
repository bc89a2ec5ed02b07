// X11 queries and requests used by the Linux shell and the desktop queries:
// monitors (XRandR and _NET_WORKAREA), the EWMH active window, stacking and
// focus checks, input shapes. Every call runs on the UI thread with GDK's
// display connection; X errors are trapped, never fatal.
#pragma once

#include "platform/desktop.hpp"

#include <tirn/x11.hpp>

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tirnhud::x11 {

using tirn::x11::ErrorTrap;

// Monitors from XRandR (names, rectangles, primary, in XRandR's order), work
// areas from the window manager's _NET_WORKAREA clipped to each monitor.
// `scale` is the toolkit's scale factor. Throws tirn::Error when XRandR
// cannot list them.
//
// The DPI is the effective one, 96 x scale, as Windows reports a monitor's
// effective DPI (GetDpiForMonitor, MDT_EFFECTIVE_DPI) from the display
// settings' scale: it is the DPI the HUD draws at, it agrees with the
// record's scaleFactor (the overlay compares dpi / 96 with the window's
// scale after a DPI change), and it does not depend on the millimetres a
// monitor reports in its EDID, which are missing (0) or made up (an aspect
// ratio, a projector's nominal screen) often enough to make a physical DPI
// wrong where nothing else is.
std::vector<MonitorRecord> monitors(Display *display, int scale);

// The desktop queries on `display` (GDK's connection; it outlives them).
// `scale` answers the toolkit's current scale factor.
std::unique_ptr<DesktopQueries> createDesktopQueries(Display *display, std::function<int()> scale);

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
