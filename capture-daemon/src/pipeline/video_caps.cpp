/*
 * Turns a requested width, height and frame rate into capsfilter text plus the size it settled on.
 * evenSide clamps a side to 2..4294967294 and rounds odd values up. scaleSide derives a missing
 * side from the source's aspect ratio. nativeOutputCaps calls the lookup only when exactly one
 * side is given. syntheticCaps puts 1280x720 and 1 fps in place of zeros, and nativeOutputCaps
 * puts 1 fps in place of a zero rate.
 */
#include "pipeline/video_caps.hpp"

#include <algorithm>

namespace tirncap {
namespace {

// Encoders want even sizes (4:2:0 chroma); the upper bound keeps the even
// rounding inside 32 bits.
constexpr std::uint64_t kMinSide = 2;
constexpr std::uint64_t kMaxSide = 4294967294ULL;

} // namespace

std::uint32_t evenSide(std::uint64_t x) {
  x = std::clamp(x, kMinSide, kMaxSide);
  // Examples: 1079 becomes 1080 and 0 becomes 2. The clamp keeps an odd 4294967295 from rounding
  // up to 2^32, which would not fit the 32-bit result.
  return static_cast<std::uint32_t>(x % 2 == 1 ? x + 1 : x);
}

namespace {

// The other side for one given side, keeping the source's aspect ratio,
// rounded to nearest with halves up.
std::uint64_t scaleSide(std::uint64_t given, std::uint64_t sourceGiven, std::uint64_t sourceOther) {
  // Adding half the divisor rounds halves up. Example: width 1000 of a 1920x1080 source gives
  // (1000*1080 + 960) / 1920 = 563, where plain division would give 562.
  return (given * sourceOther + sourceGiven / 2) / sourceGiven;
}

} // namespace

NativeCaps nativeOutputCaps(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                            const std::function<std::optional<SourceSize>()> &lookup) {
  return nativeOutputCaps("video/x-raw(memory:D3D11Memory),format=NV12", width, height, fps,
                          lookup);
}

NativeCaps nativeOutputCaps(std::string_view base, std::uint32_t width, std::uint32_t height,
                            std::uint32_t fps,
                            const std::function<std::optional<SourceSize>()> &lookup) {
  // A zero frame rate becomes 1/1, so the caps never carry framerate=0/1.
  NativeCaps out{std::string(base) + ",framerate=" + std::to_string(fps == 0 ? 1 : fps) + "/1", 0,
                 0};
  auto setBoth = [&](std::uint64_t w, std::uint64_t h) {
    out.outWidth = evenSide(w);
    out.outHeight = evenSide(h);
    out.caps +=
        ",width=" + std::to_string(out.outWidth) + ",height=" + std::to_string(out.outHeight);
  };
  if (width != 0 && height != 0) {
    setBoth(width, height);
  } else if (width != 0 || height != 0) {
    std::optional<SourceSize> source = lookup();
    bool usable = source && source->width != 0 && source->height != 0;
    if (!usable) {
      // Without the source's size the missing side is left to negotiation.
      out.outWidth = width;
      out.outHeight = height;
      out.caps +=
          width != 0 ? ",width=" + std::to_string(width) : ",height=" + std::to_string(height);
    } else if (width != 0) {
      // For example, width 1000 of a 1920x1080 source scales to 563, which evenSide turns into
      // 564.
      setBoth(width, scaleSide(width, source->width, source->height));
    } else {
      setBoth(scaleSide(height, source->height, source->width), height);
    }
  }
  return out;
}

SyntheticCaps syntheticCaps(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  SyntheticCaps out{"", width == 0 ? 1280u : width, height == 0 ? 720u : height,
                    fps == 0 ? 1u : fps};
  out.caps = "video/x-raw,format=NV12,width=" + std::to_string(out.width) +
             ",height=" + std::to_string(out.height) + ",framerate=" + std::to_string(out.fps) +
             "/1";
  return out;
}

} // namespace tirncap
