#include "tone.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tirn::check {

double toneShare(const std::vector<float> &interleaved, int channels, int sampleRate,
                 double frequency) {
  if (channels <= 0 || sampleRate <= 0)
    return 0;
  const std::size_t frames = interleaved.size() / channels;
  if (frames == 0)
    return 0;
  const double w = 2 * std::numbers::pi * frequency / sampleRate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, total = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = interleaved[i * channels];
    total += x * x;
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (total <= 0)
    return 0;
  // |X(f)|^2 of a sine of amplitude A over N samples is (A N / 2)^2, and
  // its power sum is A^2 N / 2: the share is |X|^2 * 2 / (N * total).
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return std::min(1.0, power * 2 / (static_cast<double>(frames) * total));
}

} // namespace tirn::check
