// The process that owns a shared window, for per-window audio.
//
// One implementation per platform: window_process_win.cpp (IsWindow and
// GetWindowThreadProcessId) and window_process_x11.cpp (the window's
// _NET_WM_PID, on the display named by DISPLAY). Runs on the calling thread;
// holds no state between calls.
#pragma once

#include <cstdint>
#include <optional>

namespace tirncap::audio {

// The owning process id of the window `handle` (an HWND or an X11 window id
// as a number). Nothing when the handle names no existing window, when its
// process cannot be told, or when the id found is 0. Never throws.
std::optional<std::uint32_t> windowProcessId(std::uint64_t handle);

} // namespace tirncap::audio
