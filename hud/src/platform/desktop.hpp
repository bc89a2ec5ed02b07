// The desktop around the HUD window: its monitors, the foreground window and
// the requests that move the foreground to another program's window. One
// monitor query serves the whole host (the overlay's monitor list, the
// snapshot, the attach tracker's monitor of the game), so every layer sees
// the same list with the same DPI rule. Each platform implements it in its
// own file: desktop_win.cpp (user32, shcore), desktop_x11.cpp (XRandR and the
// window manager's EWMH properties).
//
// Threading: every member of DesktopQueries is called on the UI thread. The
// records are plain values, safe to copy between threads.
#pragma once

#include "platform/rect.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tirnhud {

// One monitor as the host reports it (to the page as a monitor record).
struct MonitorRecord {
  std::size_t index = 0; // position in the monitor list, from 0
  std::optional<std::string> name;
  std::optional<int> dpi;   // effective DPI; none when the system cannot tell
  double scaleFactor = 1.0; // the desktop's scale for this monitor (dpi / 96)
  Rect bounds;
  Rect workArea; // without the task bar or docks
  bool primary = false;
  friend bool operator==(const MonitorRecord &, const MonitorRecord &) = default;
};

class DesktopQueries {
public:
  virtual ~DesktopQueries() = default;
  // Every monitor in the system's order, `index` numbering them from 0.
  // Throws tirn::Error when the list cannot be read.
  virtual std::vector<MonitorRecord> monitors() = 0;
  // The window that has the foreground (the window manager's active window).
  virtual std::optional<NativeWindow> foregroundWindow() = 0;
  // Asks for another program's `window` to become the foreground window;
  // false when refused.
  virtual bool activateWindow(NativeWindow window) = 0;
  virtual bool windowExists(NativeWindow window) = 0;
};

// The area two rectangles share, in square pixels.
std::uint64_t overlapArea(const Rect &a, const Rect &b);
// The monitor whose bounds contain the point, else the one closest to it.
std::optional<std::size_t> monitorNearestPoint(const std::vector<MonitorRecord> &monitors,
                                               std::int32_t x, std::int32_t y);
// The monitor with the largest overlap with `rect`, else the one closest to
// it (what the system calls the nearest monitor of a window).
std::optional<std::size_t> monitorNearestRect(const std::vector<MonitorRecord> &monitors,
                                              const Rect &rect);
// The monitor with the largest overlap with `rect`; none when it overlaps no
// monitor.
std::optional<std::size_t> monitorHolding(const std::vector<MonitorRecord> &monitors,
                                          const Rect &rect);

} // namespace tirnhud
