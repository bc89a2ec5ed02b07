// Resolves an X11 top-level window to the process that owns it, through the
// window's _NET_WM_PID property. Any thread; opens its own connection.
#pragma once

#include <cstdint>

namespace tirn::audio {

// 0 when there is no display, no such window or no owner recorded.
uint32_t x11WindowOwner(int64_t window);

} // namespace tirn::audio
