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
// `base` is the media type with its memory feature and format; the fields
// after it are the same on every platform.
NativeCaps nativeOutputCaps(std::string_view base, std::uint32_t width, std::uint32_t height,
                            std::uint32_t fps,
                            const std::function<std::optional<SourceSize>()> &lookup);
// The Direct3D 11 form: NV12 in D3D11 memory.
NativeCaps nativeOutputCaps(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                            const std::function<std::optional<SourceSize>()> &lookup);

// A size made usable by the encoders: each side at least 2 and even.
std::uint32_t evenSide(std::uint64_t side);

struct SyntheticCaps {
  std::string caps;
  std::uint32_t width, height, fps;
};

// Caps of the test-pattern branch: 1280x720 and 1 fps stand in for zeros.
SyntheticCaps syntheticCaps(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

} // namespace tirncap
