#include "overlay/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tirnhud {

namespace {

std::uint64_t distanceSquared(const Rect &r, std::int64_t x, std::int64_t y) {
  std::int64_t right = std::int64_t(r.x) + r.width, bottom = std::int64_t(r.y) + r.height;
  std::int64_t dx = x < r.x ? r.x - x : (x >= right ? x - right + 1 : 0);
  std::int64_t dy = y < r.y ? r.y - y : (y >= bottom ? y - bottom + 1 : 0);
  return static_cast<std::uint64_t>(dx * dx + dy * dy);
}

std::optional<std::size_t> closestTo(const std::vector<SystemMonitor> &monitors, std::int64_t x,
                                     std::int64_t y) {
  std::optional<std::size_t> best;
  std::uint64_t bestDistance = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto d = distanceSquared(monitors[i].bounds, x, y);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

} // namespace

std::uint64_t overlapArea(const Rect &a, const Rect &b) {
  std::int64_t x1 = std::max<std::int64_t>(a.x, b.x), y1 = std::max<std::int64_t>(a.y, b.y);
  std::int64_t x2 = std::min(std::int64_t(a.x) + a.width, std::int64_t(b.x) + b.width);
  std::int64_t y2 = std::min(std::int64_t(a.y) + a.height, std::int64_t(b.y) + b.height);
  if (x2 <= x1 || y2 <= y1)
    return 0;
  return static_cast<std::uint64_t>(x2 - x1) * static_cast<std::uint64_t>(y2 - y1);
}

std::optional<std::size_t> monitorNearestPoint(const std::vector<SystemMonitor> &monitors,
                                               std::int32_t x, std::int32_t y) {
  return closestTo(monitors, x, y); // distance 0 inside a monitor
}

std::optional<std::size_t> monitorHolding(const std::vector<SystemMonitor> &monitors,
                                          const Rect &rect) {
  std::optional<std::size_t> best;
  std::uint64_t bestArea = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto area = overlapArea(monitors[i].bounds, rect);
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

std::optional<std::size_t> monitorNearestRect(const std::vector<SystemMonitor> &monitors,
                                              const Rect &rect) {
  if (auto held = monitorHolding(monitors, rect))
    return held;
  return closestTo(monitors, std::int64_t(rect.x) + rect.width / 2,
                   std::int64_t(rect.y) + rect.height / 2);
}

Rect centreIn(const Rect &area, std::uint32_t width, std::uint32_t height) {
  auto axis = [](std::int32_t start, std::uint32_t span, std::uint32_t size) {
    if (size >= span)
      return start;
    return static_cast<std::int32_t>(start + static_cast<std::int64_t>(span - size) / 2);
  };
  return Rect{axis(area.x, area.width, width), axis(area.y, area.height, height), width, height};
}

std::pair<std::uint32_t, std::uint32_t> scaledSize(std::uint32_t width, std::uint32_t height,
                                                   double scale) {
  auto one = [scale](std::uint32_t v) {
    double scaled = std::round(v * scale);
    return scaled < 1 ? 1u : static_cast<std::uint32_t>(scaled);
  };
  return {one(width), one(height)};
}

} // namespace tirnhud
