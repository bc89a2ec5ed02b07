/*
 * Opens its own X11 connection to read a window's owning process id; ids outside 1..kMaxXid, no
 * display or no recorded owner give 0.
 */
#include "window_x11.hpp"

#include <tirn/x11.hpp>

namespace tirn::audio {

uint32_t x11WindowOwner(int64_t window) {
  if (window <= 0 || static_cast<uint64_t>(window) > x11::kMaxXid)
    return 0;
  const auto display = x11::openDisplay();
  if (!display)
    return 0;
  return x11::windowProcessId(display.get(), static_cast<Window>(window)).value_or(0);
}

} // namespace tirn::audio
