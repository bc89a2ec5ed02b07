/*
 * Maps a window handle to its owning process id on Windows; a zero or non-window handle, a failed
 * lookup or pid 0 yields nothing.
 */
#include "audio/window_process.hpp"

#include <windows.h>

namespace tirncap::audio {

std::optional<std::uint32_t> windowProcessId(std::uint64_t handle) {
  HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle));
  if (handle == 0 || !IsWindow(window)) {
    return std::nullopt;
  }
  DWORD pid = 0;
  if (GetWindowThreadProcessId(window, &pid) == 0 || pid == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(pid);
}

} // namespace tirncap::audio
