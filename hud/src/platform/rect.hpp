// The window id and rectangle every layer of the HUD speaks in: the window
// shell, the overlay and the attach tracker hand them to one another as they
// are. Plain values: safe to copy between threads.
#pragma once

#include <cstdint>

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

} // namespace tirnhud
