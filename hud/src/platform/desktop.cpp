/*
 * Picks a monitor index for a point or a rectangle from a list of MonitorRecord values.
 * monitorNearestRect first asks monitorHolding for the largest overlap. Only when nothing overlaps
 * does it fall back to closestTo with the rectangle's centre, the same search monitorNearestPoint
 * uses. Distances and areas are computed in 64-bit integers, so edges near the int32 limits cannot
 * overflow. An empty list gives nullopt from every search.
 */
#include "platform/desktop.hpp"

#include <algorithm>
#include <limits>

namespace tirnhud {

namespace {

// Squared distance from the point to the nearest pixel of r, 0 inside it. Right and bottom are
// exclusive, so a point at x == right is one pixel away. Example: r at 0,0 sized 100x50 and point
// (103, -2) give dx 4 and dy 2, result 20.
std::uint64_t distanceSquared(const Rect &r, std::int64_t x, std::int64_t y) {
  std::int64_t right = std::int64_t(r.x) + r.width, bottom = std::int64_t(r.y) + r.height;
  std::int64_t dx = x < r.x ? r.x - x : (x >= right ? x - right + 1 : 0);
  std::int64_t dy = y < r.y ? r.y - y : (y >= bottom ? y - bottom + 1 : 0);
  return static_cast<std::uint64_t>(dx * dx + dy * dy);
}

std::optional<std::size_t> closestTo(const std::vector<MonitorRecord> &monitors, std::int64_t x,
                                     std::int64_t y) {
  std::optional<std::size_t> best;
  std::uint64_t bestDistance = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto d = distanceSquared(monitors[i].bounds, x, y);
    // Strict less-than keeps the first monitor on a tie, so equal distances go to the lower index.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

} // namespace

std::uint64_t overlapArea(const Rect &a, const Rect &b) {
  const Rect common = intersection(a, b);
  // The width is widened to 64 bits before multiplying, because two 32-bit sides can give a
  // product that does not fit in 32 bits.
  return static_cast<std::uint64_t>(common.width) * common.height;
}

std::optional<std::size_t> monitorNearestPoint(const std::vector<MonitorRecord> &monitors,
                                               std::int32_t x, std::int32_t y) {
  return closestTo(monitors, x, y); // distance 0 inside a monitor
}

std::optional<std::size_t> monitorHolding(const std::vector<MonitorRecord> &monitors,
                                          const Rect &rect) {
  std::optional<std::size_t> best;
  std::uint64_t bestArea = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto area = overlapArea(monitors[i].bounds, rect);
    // Because bestArea starts at 0 and the test is strict, a rectangle that overlaps nothing
    // leaves best empty, and ties keep the lower index.
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

std::optional<std::size_t> monitorNearestRect(const std::vector<MonitorRecord> &monitors,
                                              const Rect &rect) {
  if (auto held = monitorHolding(monitors, rect))
    return held;
  // The centre uses integer halves: a 5x3 rectangle at 10,20 is measured from (12, 21).
  return closestTo(monitors, std::int64_t(rect.x) + rect.width / 2,
                   std::int64_t(rect.y) + rect.height / 2);
}

} // namespace tirnhud
