// The attach decision: a pure function of one window's facts and the
// settings. Rules are checked in order and the first that matches wins.
#pragma once

#include "attach/types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tirnhud::attach {

struct ClassifyOptions {
  // Linux executables usually have no extension: a file name without one is
  // also compared as that name plus ".exe", so the built-in lists (written
  // with Windows names) recognise "/usr/lib/firefox/firefox".
  bool extensionlessAsExe = false;
};

// The share of the work area a window must cover to count as a game.
inline constexpr double kMinWorkAreaCoverage = 0.98;

// Decides for one window: none means attach. `facts.ownProcess` is not
// looked at (the tracker never classifies its own windows).
std::optional<Reason> classify(const WindowFacts &facts, const AttachSettings &settings,
                               const ClassifyOptions &options = {});

// Intersection of `rect` and `workArea` over the work area's area; 0 for an
// empty work area.
double workAreaCoverage(const Rect &rect, const Rect &workArea);

// The part after the last "\" or "/".
std::string_view fileNameOf(std::string_view path);

} // namespace tirnhud::attach
