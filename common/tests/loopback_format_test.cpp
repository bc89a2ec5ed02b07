// The wave format and the activation blob handed to the audio engine.
#include <tirn/loopback/format.hpp>

#include <gtest/gtest.h>

namespace tirn::audio {
namespace {

// Each row gives the derived values for 32-bit float samples. blockAlign is channels × 4, and
// avgBytes is rate × blockAlign, e.g. 48000 × 8 = 384000. The mask has one bit per channel up to
// 18 channels (6 gives 0x3F), and is 0 beyond that. Even 0 Hz with 0 channels is accepted.
TEST(WaveFormat, DerivedFields) {
  struct Row {
    uint32_t rate, channels;
    uint16_t blockAlign;
    uint32_t avgBytes, mask;
  };
  const Row rows[] = {
      {48000, 2, 8, 384000, 0x3},
      {44100, 1, 4, 176400, 0x1},
      {48000, 6, 24, 1152000, 0x3F},
      {96000, 18, 72, 6912000, 0x3FFFF},
      {48000, 19, 76, 3648000, 0},
      {8000, 16383, 65532, 524256000, 0},
      {0, 0, 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " ch");
    std::string why;
    // `why` is written only when a format is refused; here it is printed if a valid row fails.
    const std::optional<WaveFormat> format = makeWaveFormat(row.rate, row.channels, why);
    ASSERT_TRUE(format.has_value()) << why;
    EXPECT_EQ(format->formatTag, 0xFFFE);
    EXPECT_EQ(format->channels, row.channels);
    EXPECT_EQ(format->samplesPerSec, row.rate);
    EXPECT_EQ(format->avgBytesPerSec, row.avgBytes);
    EXPECT_EQ(format->blockAlign, row.blockAlign);
    EXPECT_EQ(format->bitsPerSample, 32);
    EXPECT_EQ(format->cbSize, 22);
    EXPECT_EQ(format->validBitsPerSample, 32);
    EXPECT_EQ(format->channelMask, row.mask);
    EXPECT_EQ(format->subFormat, kSubtypeIeeeFloat);
  }
}

// Values the fixed-width fields cannot hold would describe a different
// stream than the one read: refused with a reason instead of cut short.
TEST(WaveFormat, UnrepresentableValuesAreRefused) {
  // Each row overflows a field. 16384 × 4 = 65536 does not fit the 16-bit blockAlign. 65538 does
  // not fit the 16-bit channel count. 4294967295 × 8 and 600000000 × 8 = 4.8e9 exceed the 32-bit
  // avgBytes.
  const std::pair<uint32_t, uint32_t> rows[] = {
      {48000, 16384}, {48000, 65538}, {48000, 4294967295u}, {4294967295u, 2}, {600000000, 2}};
  for (auto [rate, channels] : rows) {
    std::string why;
    EXPECT_FALSE(makeWaveFormat(rate, channels, why).has_value()) << rate << " " << channels;
    // The reason names the channel count even in the rows where the rate causes the overflow.
    EXPECT_NE(why.find(std::to_string(channels) + " channels"), std::string::npos) << why;
  }
}

// Bytes 4 to 7 hold the value in little-endian order: 0x01020304 becomes 4, 3, 2, 1, and 1234
// (0x04D2) becomes D2, 04. Bytes 8 to 11 hold the mode, 0 for include and 1 for exclude.
TEST(LoopbackActivation, TwelveLittleEndianBytes) {
  const LoopbackActivation include{0x01020304, LoopbackMode::IncludeTargetProcessTree};
  const std::array<uint8_t, 12> includeBytes = {1, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0};
  EXPECT_EQ(include.blob(), includeBytes);
  const LoopbackActivation exclude{1234, LoopbackMode::ExcludeTargetProcessTree};
  const std::array<uint8_t, 12> excludeBytes = {1, 0, 0, 0, 0xD2, 0x04, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(exclude.blob(), excludeBytes);
}

} // namespace
} // namespace tirn::audio
