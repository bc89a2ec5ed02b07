/*
 * Encodes the process-loopback activation parameters as a little-endian byte blob and builds a
 * wave format whose derived sizes are checked against their field widths.
 */
#include <tirn/loopback/format.hpp>

#include <limits>

namespace tirn::audio {
namespace {

void putLe32(uint8_t *out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

// Three little-endian 32-bit words at offsets 0, 4 and 8: activation type, target process ID and
// mode.
std::array<uint8_t, kActivationBlobSize> LoopbackActivation::blob() const {
  std::array<uint8_t, kActivationBlobSize> bytes{};
  putLe32(bytes.data(), kActivationTypeProcessLoopback);
  putLe32(bytes.data() + 4, targetProcessId);
  putLe32(bytes.data() + 8, static_cast<uint32_t>(mode));
  return bytes;
}

std::optional<WaveFormat> makeWaveFormat(uint32_t sampleRate, uint32_t channels, std::string &why) {
  // Sizes are computed in 64 bits so the range checks catch values that would wrap in the narrower
  // fields.
  const uint64_t blockAlign = uint64_t{channels} * kBytesPerSample;
  const uint64_t avgBytesPerSec = blockAlign * sampleRate;
  if (blockAlign > std::numeric_limits<uint16_t>::max() ||
      avgBytesPerSec > std::numeric_limits<uint32_t>::max()) {
    why = "a wave format cannot describe " + std::to_string(channels) + " channels at " +
          std::to_string(sampleRate) + " Hz";
    return std::nullopt;
  }
  WaveFormat format;
  format.channels = static_cast<uint16_t>(channels);
  format.samplesPerSec = sampleRate;
  format.avgBytesPerSec = static_cast<uint32_t>(avgBytesPerSec);
  format.blockAlign = static_cast<uint16_t>(blockAlign);
  // For 2 channels the mask is binary 11, or 3, covering the two lowest positions; above
  // kMaxMaskedChannels it stays 0.
  format.channelMask = channels <= kMaxMaskedChannels ? (uint32_t{1} << channels) - 1 : 0;
  return format;
}

} // namespace tirn::audio
