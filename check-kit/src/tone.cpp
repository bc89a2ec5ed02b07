#include "tone.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tirn::check {

namespace {

// |X(f)|^2 of one stretch of the first channel, by Goertzel.
double goertzelPower(const float *interleaved, int channels, std::size_t frames, double coeff) {
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double s0 = interleaved[i * channels] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

} // namespace

double toneShare(const std::vector<float> &interleaved, int channels, int sampleRate,
                 double frequency) {
  if (channels <= 0 || sampleRate <= 0)
    return 0;
  const std::size_t frames = interleaved.size() / channels;
  if (frames == 0)
    return 0;
  // The tone is measured in blocks of 100 ms (10 Hz apart is told apart)
  // and the blocks' powers are added: audio that came over a network has
  // its phase restart wherever a packet was lost, concealed or late, and
  // one sum over the whole recording would let the pieces cancel out.
  const std::size_t block =
      std::min(frames, static_cast<std::size_t>(std::max(1, sampleRate / 10)));
  const double coeff = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
  double tone = 0, total = 0;
  for (std::size_t at = 0; at + block <= frames; at += block) {
    const float *start = interleaved.data() + at * channels;
    for (std::size_t i = 0; i < block; ++i)
      total += static_cast<double>(start[i * channels]) * start[i * channels];
    // A sine of amplitude A over N samples has |X|^2 = (A N / 2)^2 and
    // power sum A^2 N / 2: the block's tone power is |X|^2 * 2 / N.
    tone += goertzelPower(start, channels, block, coeff) * 2 / static_cast<double>(block);
  }
  if (total <= 0)
    return 0;
  return std::min(1.0, tone / total);
}

} // namespace tirn::check
