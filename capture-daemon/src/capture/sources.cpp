/*
 * Turns the platform layer's raw monitors and windows into listing entries: rectangles become
 * 32-bit positions and non-negative sizes, names come from the device or title, and the entries
 * are written out as ordered JSON. listSources and sourceSize enumerate afresh on every call, and
 * sourceSize uses the same conversion, so a size matches what the listing reports.
 */
#include "capture/sources.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace tirncap::capture {
namespace {

// Saturates instead of wrapping, e.g. a left of 3000000000 becomes 2147483647.
std::int32_t clampSigned(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// right - left, or 0 when that is not positive.
std::uint32_t extent(std::int64_t from, std::int64_t to) {
  // E.g. left 100, right 1920 gives 1820; an inverted rectangle gives 0, and a span past the
  // uint32 range is capped.
  const auto d = to - from;
  if (d <= 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(d, std::numeric_limits<std::uint32_t>::max()));
}

void placeInto(SourceEntry &entry, const Rect &rect) {
  entry.x = clampSigned(rect.left);
  entry.y = clampSigned(rect.top);
  entry.width = extent(rect.left, rect.right);
  entry.height = extent(rect.top, rect.bottom);
}

} // namespace

SourceEntry monitorEntry(const RawMonitor &monitor) {
  SourceEntry entry;
  entry.id = monitor.handle;
  entry.type = SourceType::Monitor;
  placeInto(entry, monitor.rect);
  // The size in the name is the converted one, e.g. " (1920x1080)".
  entry.name = "Monitor: " + monitor.device + " (" + std::to_string(entry.width) + "x" +
               std::to_string(entry.height) + ")";
  return entry;
}

SourceEntry windowEntry(const RawWindow &window) {
  SourceEntry entry;
  entry.id = window.handle;
  entry.type = SourceType::Window;
  // A window whose rectangle could not be read keeps position and size 0.
  if (window.rect) {
    placeInto(entry, *window.rect);
  }
  entry.name = "Window: " + window.title;
  return entry;
}

std::vector<SourceEntry> listSources() {
  std::vector<SourceEntry> entries;
  for (const auto &monitor : enumerateMonitors()) {
    entries.push_back(monitorEntry(monitor));
  }
  for (const auto &window : enumerateWindows()) {
    entries.push_back(windowEntry(window));
  }
  return entries;
}

std::optional<Size> sourceSize(std::uint64_t handle, bool isWindow) {
  if (isWindow) {
    for (const auto &window : enumerateWindows()) {
      if (window.handle == handle) {
        const auto entry = windowEntry(window);
        return Size{entry.width, entry.height};
      }
    }
    return std::nullopt;
  }
  std::vector<RawMonitor> monitors;
  // A failed monitor enumeration becomes nothing instead of an exception.
  try {
    monitors = enumerateMonitors();
  } catch (const std::exception &) {
    return std::nullopt;
  }
  for (const auto &monitor : monitors) {
    const auto entry = monitorEntry(monitor);
    // Handle 0 picks the first monitor whose clamped origin is 0,0; any other handle must equal an
    // id exactly.
    const bool match = handle != 0 ? entry.id == handle : (entry.x == 0 && entry.y == 0);
    if (match) {
      return Size{entry.width, entry.height};
    }
  }
  return std::nullopt;
}

nlohmann::ordered_json toListing(const std::vector<SourceEntry> &entries) {
  auto listing = nlohmann::ordered_json::array();
  for (const auto &e : entries) {
    nlohmann::ordered_json item;
    item["id"] = e.id;
    item["name"] = e.name;
    item["source_type"] = e.type == SourceType::Window ? "window" : "monitor";
    item["x"] = e.x;
    item["y"] = e.y;
    item["width"] = e.width;
    item["height"] = e.height;
    listing.push_back(std::move(item));
  }
  return listing;
}

} // namespace tirncap::capture
