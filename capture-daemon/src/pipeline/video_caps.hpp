// Size and caps arithmetic of the video source branch. Pure functions: no
// GStreamer calls, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tirncap {

struct SourceSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct NativeCaps {
  std::string caps;        // caps text for the capsfilter
  std::uint32_t outWidth;  // computed width (the given value, or 0, in fallbacks)
  std::uint32_t outHeight; // computed height (likewise)
};

// Output caps of the native branch for a requested size. `lookup` gives the
// source's current size; it is called only when exactly one side is given.
NativeCaps nativeOutputCaps(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                            const std::function<std::optional<SourceSize>()> &lookup);

struct SyntheticCaps {
  std::string caps;
  std::uint32_t width, height, fps;
};

// Caps of the test-pattern branch: 1280x720 and 1 fps stand in for zeros.
SyntheticCaps syntheticCaps(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

} // namespace tirncap
