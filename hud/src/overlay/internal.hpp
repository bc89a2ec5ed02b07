// Pieces shared by the overlay's source files: its timing constants, text
// helpers and the UI-thread call. Private to this folder.
#pragma once

#include "overlay/overlay.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tirnhud::overlay_detail {

using namespace std::chrono_literals;

// Delays the page may ask for: long enough to see, short enough to recover.
constexpr std::int64_t kMinDelayMs = 200;
constexpr std::int64_t kMaxDelayMs = 120000;
constexpr std::int64_t kDefaultDelayMs = 3000;
// The panel's "settled" diagnostic waits for the window system to finish.
constexpr auto kPanelSettle = 500ms;
// A scale change is followed by the window system's own moves; re-check
// after them.
constexpr auto kDpiRecheck = 80ms;
constexpr auto kCoverSettle = 400ms;
constexpr int kGateAttempts = 3;

// Benchmark/bench window size in logical pixels.
constexpr std::uint32_t kBenchWidth = 960;
constexpr std::uint32_t kBenchHeight = 640;

inline std::string boolText(bool v) {
  return v ? "true" : "false";
}

inline std::string numberText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

inline std::string ms(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + "ms";
}

// The monitor record as the page reads it (hud_monitors, the snapshot).
Json monitorToJson(const MonitorRecord &monitor);

} // namespace tirnhud::overlay_detail

namespace tirnhud {

template <class F> auto Overlay::ui(F &&fn) {
  return runOnUi(mShell, std::forward<F>(fn));
}

} // namespace tirnhud
