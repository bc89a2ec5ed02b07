// What can be shared: whole monitors and top-level application windows.
//
// The ids are native handles as unsigned 64-bit numbers (HMONITOR/HWND on
// Windows; the RandR output and the client window's XID on X11); the parent
// passes them back unchanged together with the source type. Every call
// enumerates afresh and runs on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.hpp"

namespace tirncap::capture {

using tirncap::SourceType;

struct SourceEntry {
  std::uint64_t id = 0;
  std::string name;
  SourceType type = SourceType::Monitor;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size &) const = default;
};

// Monitors (in the system's order) followed by windows (top to bottom).
// Throws tirn::Error when the monitors cannot be enumerated; every smaller
// problem drops or zeroes only the item concerned.
std::vector<SourceEntry> listSources();

// Current size of a monitor (handle 0: the primary one, the monitor at 0,0)
// or of a listed window. Never throws; nothing when there is no such source.
std::optional<Size> sourceSize(std::uint64_t handle, bool isWindow);

// The listing as written by `sources`: an array of objects with the members
// "id", "name", "source_type", "x", "y", "width", "height" in that order.
nlohmann::ordered_json toListing(const std::vector<SourceEntry> &entries);

// --- The platform layer's hooks (one implementation per platform) ---------

struct Rect {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

struct RawMonitor {
  std::uint64_t handle = 0;
  std::string device; // UTF-8
  Rect rect;          // the whole monitor, not its work area
};

struct RawWindow {
  std::uint64_t handle = 0;
  std::string title;        // UTF-8, never empty
  std::optional<Rect> rect; // nullopt when it cannot be read
};

// Throws tirn::Error (message naming the failed call, cause: the system's
// error) when the monitors cannot be enumerated at all.
std::vector<RawMonitor> enumerateMonitors();
// The shareable top-level windows, top to bottom. Never throws; a failing
// enumeration keeps what was gathered.
std::vector<RawWindow> enumerateWindows();

// Portable helpers, exposed for tests.
SourceEntry monitorEntry(const RawMonitor &monitor);
SourceEntry windowEntry(const RawWindow &window);

} // namespace tirncap::capture
