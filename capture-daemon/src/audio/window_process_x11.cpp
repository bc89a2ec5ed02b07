/*
 * Maps an X11 window id to its owning process, refusing 0 and ids beyond kMaxXid before a display
 * is opened for the lookup.
 */
#include "audio/window_process.hpp"

#include <tirn/x11.hpp>

namespace tirncap::audio {

std::optional<std::uint32_t> windowProcessId(std::uint64_t handle) {
  if (handle == 0 || handle > tirn::x11::kMaxXid) {
    return std::nullopt;
  }
  const auto display = tirn::x11::openDisplay();
  if (!display) {
    return std::nullopt;
  }
  return tirn::x11::windowProcessId(display.get(), static_cast<Window>(handle));
}

} // namespace tirncap::audio
