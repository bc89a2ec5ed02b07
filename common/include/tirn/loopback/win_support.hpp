// Small Windows helpers shared by the helper's Windows layer and its tests:
// system error texts, owned handles and COM references, and the wave format
// as the audio engine takes it.
#pragma once

#include <tirn/loopback/format.hpp>

#include <tirn/win/text.hpp>

#include <windows.h>

#include <mmreg.h>

#include <cstring>
#include <string>

namespace tirn::audio::win {

// "Element not found. (0x80070490)"; only the code when there is no text.
using tirn::win::hresultText;
inline std::string errorText(HRESULT hr) {
  return hresultText(hr);
}
using tirn::win::lastErrorText;
using tirn::win::OwnedHandle;

// One COM reference, released when it goes.
template <typename T> class ComRef {
public:
  ComRef() = default;
  ComRef(const ComRef &) = delete;
  ComRef &operator=(const ComRef &) = delete;
  ~ComRef() { reset(); }
  void reset() {
    if (mPtr)
      mPtr->Release();
    mPtr = nullptr;
  }
  T *get() const { return mPtr; }
  T *operator->() const { return mPtr; }
  T **put() {
    reset();
    return &mPtr;
  }
  explicit operator bool() const { return mPtr != nullptr; }

private:
  T *mPtr = nullptr;
};

inline WAVEFORMATEXTENSIBLE toExtensible(const WaveFormat &format) {
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = format.formatTag;
  wave.Format.nChannels = format.channels;
  wave.Format.nSamplesPerSec = format.samplesPerSec;
  wave.Format.nAvgBytesPerSec = format.avgBytesPerSec;
  wave.Format.nBlockAlign = format.blockAlign;
  wave.Format.wBitsPerSample = format.bitsPerSample;
  wave.Format.cbSize = format.cbSize;
  wave.Samples.wValidBitsPerSample = format.validBitsPerSample;
  wave.dwChannelMask = format.channelMask;
  static_assert(sizeof wave.SubFormat == std::tuple_size_v<decltype(format.subFormat)>);
  std::memcpy(&wave.SubFormat, format.subFormat.data(), sizeof wave.SubFormat);
  return wave;
}

} // namespace tirn::audio::win
