// The window id and rectangle every layer of the HUD speaks in: the window
// shell, the overlay and the attach tracker hand them to one another as they
// are, and the rectangle arithmetic they share. Plain values: safe to copy
// between threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace tirnhud {

// A native top-level window: an X11 window id on Linux, an HWND on Windows.
using NativeWindow = std::uint64_t;

// A rectangle in physical pixels of the virtual desktop.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect &, const Rect &) = default;
};

// The area two rectangles share; empty (all zero) when they do not overlap.
inline Rect intersection(const Rect &a, const Rect &b) {
  const std::int64_t x1 = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t y1 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x2 =
      std::min<std::int64_t>(std::int64_t(a.x) + a.width, std::int64_t(b.x) + b.width);
  const std::int64_t y2 =
      std::min<std::int64_t>(std::int64_t(a.y) + a.height, std::int64_t(b.y) + b.height);
  if (x2 <= x1 || y2 <= y1)
    return {};
  return Rect{std::int32_t(x1), std::int32_t(y1), std::uint32_t(x2 - x1), std::uint32_t(y2 - y1)};
}

// The squared distance between two rectangles (0 when they touch or overlap).
inline double squaredGap(const Rect &a, const Rect &b) {
  const double dx =
      std::max({0.0, double(b.x) - (double(a.x) + a.width), double(a.x) - (double(b.x) + b.width)});
  const double dy = std::max(
      {0.0, double(b.y) - (double(a.y) + a.height), double(a.y) - (double(b.y) + b.height)});
  return dx * dx + dy * dy;
}

// "{width}x{height}@{x},{y}", the form used in log lines.
std::string describeRect(const Rect &rect);
// "0x" followed by upper-case hexadecimal digits without leading zeros.
std::string formatHandle(NativeWindow handle);

} // namespace tirnhud
