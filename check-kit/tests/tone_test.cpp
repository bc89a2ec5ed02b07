// Tone detection as the audio check uses it: a tone's share of the power,
// against the thresholds the check decides by.
#include "tone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace tirn::check {
namespace {

constexpr int kRate = 48000;

// Two seconds of stereo: the given tones (frequency, amplitude) plus noise.
std::vector<float> signal(std::vector<std::pair<double, double>> tones, double noise) {
  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0, noise > 0 ? noise : 1);
  std::vector<float> out;
  for (int i = 0; i < 2 * kRate; ++i) {
    double v = noise > 0 ? gauss(random) : 0;
    for (auto [hz, amplitude] : tones)
      v += amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate);
    out.push_back(static_cast<float>(v));
    out.push_back(static_cast<float>(-v)); // the second channel is not read
  }
  return out;
}

TEST(CheckTone, SharesSeparateIncludedFromExcludedTones) {
  const struct {
    const char *name;
    std::vector<std::pair<double, double>> tones;
    double noise;
    bool has440, has880;
  } cases[] = {
      {"440 alone", {{440, 0.25}}, 0, true, false},
      {"880 alone", {{880, 0.25}}, 0, false, true},
      {"both", {{440, 0.25}, {880, 0.25}}, 0, true, true},
      {"440 in noise", {{440, 0.25}}, 0.05, true, false},
      {"faint 880 leak beside 440", {{440, 0.25}, {880, 0.1}}, 0, true, true},
      {"noise only", {}, 0.1, false, false},
      {"a neighbour (500 Hz)", {{500, 0.25}}, 0, false, false},
  };
  for (const auto &c : cases) {
    const auto pcm = signal(c.tones, c.noise);
    const double in = toneShare(pcm, 2, kRate, 440), out = toneShare(pcm, 2, kRate, 880);
    EXPECT_EQ(in > kTonePresent, c.has440) << c.name << ": 440 share " << in;
    EXPECT_EQ(out > kToneAbsent, c.has880) << c.name << ": 880 share " << out;
    if (!c.has440) {
      EXPECT_LT(in, kToneAbsent) << c.name;
    }
  }
}

// What a share over the network delivers: the tone's phase jumps where a
// packet was lost or concealed, and a short gap of silence now and then.
// The tone is still all there is and must read as present.
TEST(CheckTone, ATonePiecedTogetherAfterGlitchesIsStillFound) {
  std::vector<float> pcm;
  double phase = 0;
  for (int i = 0; i < 2 * kRate; ++i) {
    if (i % (kRate * 3 / 10) == 0)
      phase += std::numbers::pi * 0.9;       // every 300 ms the waveform restarts elsewhere
    const bool gap = i % kRate < kRate / 50; // 20 ms of silence each second
    const double v = gap ? 0 : 0.25 * std::sin(2 * std::numbers::pi * 440 * i / kRate + phase);
    pcm.push_back(static_cast<float>(v));
    pcm.push_back(static_cast<float>(v));
  }
  EXPECT_GT(toneShare(pcm, 2, kRate, 440), 0.8);
  EXPECT_LT(toneShare(pcm, 2, kRate, 880), kToneAbsent);
}

TEST(CheckTone, SilenceAndEmptyInputHaveNoTone) {
  EXPECT_EQ(toneShare(std::vector<float>(9600, 0.0f), 2, kRate, 440), 0);
  EXPECT_EQ(toneShare({}, 2, kRate, 440), 0);
  EXPECT_EQ(toneShare({0.5f, 0.5f}, 0, kRate, 440), 0);
  // A rate too low for a 100 ms block: every sample is a block of its own,
  // and the measure ends with a share in range.
  const double share = toneShare(std::vector<float>(64, 0.5f), 1, 5, 1);
  EXPECT_TRUE(share >= 0 && share <= 1) << share;
}

} // namespace
} // namespace tirn::check
