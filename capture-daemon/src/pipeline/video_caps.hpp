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

// The capture source id as an unsigned 64-bit decimal number with an optional
// leading "+"; empty text, any other character or overflow gives 0.
std::uint64_t parseSourceId(std::string_view text);

// Same digits rule, but absent instead of 0 when the text does not parse
// (the window handle handed to the audio branch).
std::optional<std::uint64_t> parseWindowHandle(std::string_view text);

// "window" in any letter case.
bool isWindowCapture(std::string_view sourceType);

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
