// Pure geometry of the overlay: which monitor is nearest, which one holds a
// rectangle, where a centred window goes. No window system involved.
#pragma once

#include "shell/types.hpp"
#include "shell/window.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tirnhud {

std::uint64_t overlapArea(const Rect &a, const Rect &b);

// The monitor whose bounds contain the point, else the one closest to it.
std::optional<std::size_t> monitorNearestPoint(const std::vector<SystemMonitor> &monitors,
                                               std::int32_t x, std::int32_t y);
// The monitor with the largest overlap with `rect`, else the one closest to
// its centre.
std::optional<std::size_t> monitorNearestRect(const std::vector<SystemMonitor> &monitors,
                                              const Rect &rect);
// The monitor with the largest overlap with `rect`; none when it overlaps no
// monitor.
std::optional<std::size_t> monitorHolding(const std::vector<SystemMonitor> &monitors,
                                          const Rect &rect);

// A window of `width` x `height` centred in `area`; on an axis where it is
// larger than the area it starts at the area's edge.
Rect centreIn(const Rect &area, std::uint32_t width, std::uint32_t height);

// 960 x 640 scaled and rounded, each at least 1.
std::pair<std::uint32_t, std::uint32_t> scaledSize(std::uint32_t width, std::uint32_t height,
                                                   double scale);

} // namespace tirnhud
