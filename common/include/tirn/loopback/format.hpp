// What the helper asks the audio engine for: the process-loopback activation
// parameters and the stream's wave format (32-bit float, interleaved). Plain
// values, shared by both platform layers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tirn::audio {

enum class LoopbackMode : uint32_t {
  IncludeTargetProcessTree = 0,
  ExcludeTargetProcessTree = 1,
};

// AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK
inline constexpr uint32_t kActivationTypeProcessLoopback = 1;
inline constexpr size_t kActivationBlobSize = 12;

struct LoopbackActivation {
  uint32_t targetProcessId = 0;
  LoopbackMode mode = LoopbackMode::IncludeTargetProcessTree;

  // The 12-byte blob handed over as a VT_BLOB property value: activation
  // type, target process id, loopback mode, each 32 bits little-endian.
  std::array<uint8_t, kActivationBlobSize> blob() const;
};

inline constexpr uint16_t kFormatTagExtensible = 0xFFFE;
inline constexpr uint16_t kBitsPerSample = 32;
inline constexpr uint16_t kBytesPerSample = kBitsPerSample / 8;
inline constexpr uint16_t kExtensibleExtraBytes = 22;
// Channel masks name speaker positions only for the first 18 channels.
inline constexpr uint32_t kMaxMaskedChannels = 18;
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT {00000003-0000-0010-8000-00AA00389B71}, in
// its in-memory byte order.
inline constexpr std::array<uint8_t, 16> kSubtypeIeeeFloat = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The fields of the WAVEFORMATEXTENSIBLE handed to the stream set-up.
struct WaveFormat {
  uint16_t formatTag = kFormatTagExtensible;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = kBitsPerSample;
  uint16_t cbSize = kExtensibleExtraBytes;
  uint16_t validBitsPerSample = kBitsPerSample;
  uint32_t channelMask = 0;
  std::array<uint8_t, 16> subFormat = kSubtypeIeeeFloat;
};

// The wave format for `channels` float channels at `sampleRate` Hz, or
// nullopt with the reason in `why` when its fixed-width fields cannot hold
// these values (they would be cut short and no longer describe the stream
// that is read).
std::optional<WaveFormat> makeWaveFormat(uint32_t sampleRate, uint32_t channels, std::string &why);

} // namespace tirn::audio
