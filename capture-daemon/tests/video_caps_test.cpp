// Size arithmetic of the video source branch.
#include "pipeline/video_caps.hpp"

#include <gtest/gtest.h>

namespace tirncap {
namespace {

// Every native case expects this exact head; the suffix then adds the frame rate and, only when a
// side is fixed, width and height.
constexpr std::string_view kPrefix = "video/x-raw(memory:D3D11Memory),format=NV12,framerate=";

struct CapsCase {
  const char *name;
  std::uint32_t width, height, fps;
  // An empty optional stands for a source whose size can no longer be found.
  std::optional<SourceSize> source; // what the size lookup answers
  std::string suffix;               // caps after the prefix
  // Zero means the side is left out of the caps, as in the "native size" case.
  std::uint32_t outWidth, outHeight;
};

TEST(NativeOutputCaps, SizeArithmetic) {
  const std::optional<SourceSize> fullHd = SourceSize{1920, 1080};
  const std::optional<SourceSize> gone;
  // Worked rows: width 1000 on 1920x1080 gives 1000*1080/1920 = 562.5, rounded half up to 563,
  // then up to the even 564; height 720 gives 720*1920/1080 = 1280; side 4294967295 goes down to
  // 4294967294 rather than wrapping; a zero-sized or missing source leaves the other side out.
  const CapsCase cases[] = {
      {"native size", 0, 0, 60, fullHd, "60/1", 0, 0},
      {"odd sides rounded up", 1279, 721, 30, fullHd, "30/1,width=1280,height=722", 1280, 722},
      {"tiny sides clamped", 1, 1, 30, fullHd, "30/1,width=2,height=2", 2, 2},
      {"huge odd side", 4294967295u, 3, 30, fullHd, "30/1,width=4294967294,height=4", 4294967294u,
       4},
      {"height 720 keeps 16:9", 0, 720, 60, fullHd, "60/1,width=1280,height=720", 1280, 720},
      {"height 360 keeps 16:9", 0, 360, 60, fullHd, "60/1,width=640,height=360", 640, 360},
      {"width 1000, rounded half up then even", 1000, 0, 60, fullHd, "60/1,width=1000,height=564",
       1000, 564},
      {"height only, window gone", 0, 480, 60, gone, "60/1,height=480", 0, 480},
      {"width only, source of zero size", 1001, 0, 60, SourceSize{0, 1080}, "60/1,width=1001", 1001,
       0},
      {"fps 0 counts as 1", 0, 0, 0, fullHd, "1/1", 0, 0},
      {"height only on a tall window", 0, 1001, 5, SourceSize{600, 1000},
       "5/1,width=602,height=1002", 602, 1002},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    // The lookup counts its calls, so the test can check when the source is asked for.
    NativeCaps caps = nativeOutputCaps(c.width, c.height, c.fps, [&] {
      ++lookups;
      return c.source;
    });
    EXPECT_EQ(caps.caps, std::string(kPrefix) + c.suffix);
    EXPECT_EQ(caps.outWidth, c.outWidth);
    EXPECT_EQ(caps.outHeight, c.outHeight);
    // The source is looked up only when exactly one side is given.
    EXPECT_EQ(lookups, (c.width == 0) != (c.height == 0) ? 1 : 0);
  }
}

TEST(SyntheticCaps, ZerosStandForDefaultsAndNothingElseChanges) {
  // Zero sides become 1280x720 and a zero rate becomes 1, while 641 and 1 below pass through with
  // no rounding or clamping.
  EXPECT_EQ(syntheticCaps(0, 0, 0).caps,
            "video/x-raw,format=NV12,width=1280,height=720,framerate=1/1");
  EXPECT_EQ(syntheticCaps(641, 1, 30).caps,
            "video/x-raw,format=NV12,width=641,height=1,framerate=30/1");
}

} // namespace
} // namespace tirncap
