// Tone detection in PCM: the energy of one frequency (Goertzel) against
// the signal's whole energy, so a tone is found by its share of the power.
#pragma once

#include <cstddef>
#include <vector>

namespace tirn::check {

// Share (0..1) of the signal's power at `frequency` Hz, from the first
// channel of interleaved float samples, measured in 100 ms blocks so a
// tone whose phase restarts (lost or concealed packets) still counts.
double toneShare(const std::vector<float> &interleaved, int channels, int sampleRate,
                 double frequency);

// A tone is "present" above this share and "absent" below kToneAbsent; in
// between the check cannot tell and says so.
constexpr double kTonePresent = 0.2;
constexpr double kToneAbsent = 0.02;

} // namespace tirn::check
