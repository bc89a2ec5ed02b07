// Pure geometry of the overlay's placements: where a centred window goes, how
// big the bench window is. No window system involved (the monitor choice is
// the desktop's: platform/desktop.hpp).
#pragma once

#include "platform/rect.hpp"

#include <cstdint>
#include <utility>

namespace tirnhud {

// A window of `width` x `height` centred in `area`; on an axis where it is
// larger than the area it starts at the area's edge.
Rect centreIn(const Rect &area, std::uint32_t width, std::uint32_t height);

// 960 x 640 scaled and rounded, each at least 1.
std::pair<std::uint32_t, std::uint32_t> scaledSize(std::uint32_t width, std::uint32_t height,
                                                   double scale);

} // namespace tirnhud
