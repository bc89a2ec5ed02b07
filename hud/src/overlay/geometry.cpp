/*
 * Computes the bench window's placement: centreIn splits the leftover span evenly on each axis,
 * and scaledSize turns logical pixels into physical ones.
 */
#include "overlay/geometry.hpp"

#include <cmath>

namespace tirnhud {

Rect centreIn(const Rect &area, std::uint32_t width, std::uint32_t height) {
  auto axis = [](std::int32_t start, std::uint32_t span, std::uint32_t size) {
    if (size >= span)
      return start;
    // The size >= span check keeps the unsigned subtraction from underflowing, e.g. start 0, span
    // 1920 and size 960 give 480.
    return static_cast<std::int32_t>(start + static_cast<std::int64_t>(span - size) / 2);
  };
  return Rect{axis(area.x, area.width, width), axis(area.y, area.height, height), width, height};
}

std::pair<std::uint32_t, std::uint32_t> scaledSize(std::uint32_t width, std::uint32_t height,
                                                   double scale) {
  auto one = [scale](std::uint32_t v) {
    // Rounds to the nearest pixel and floors at 1, so a zero or negative scale still yields 1.
    double scaled = std::round(v * scale);
    return scaled < 1 ? 1u : static_cast<std::uint32_t>(scaled);
  };
  return {one(width), one(height)};
}

} // namespace tirnhud
