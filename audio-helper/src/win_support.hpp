// Small Windows helpers shared by the helper's Windows layer and its tests:
// system error texts, owned handles and COM references, and the wave format
// as the audio engine takes it.
#pragma once

#include "capture_format.hpp"

#include <windows.h>

#include <mmreg.h>

#include <cstring>
#include <string>

namespace tirn::audio::win {

// The system's message for an HRESULT followed by its code, e.g.
// "Element not found. (0x80070490)"; only the code when there is no text.
inline std::string errorText(HRESULT hr) {
  wchar_t *message = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
  std::string text;
  if (n > 0 && message) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(n), text.data(), size, nullptr,
                        nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (message)
    LocalFree(message);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

inline std::string lastErrorText() {
  return errorText(HRESULT_FROM_WIN32(GetLastError()));
}

class OwnedHandle {
public:
  explicit OwnedHandle(HANDLE handle = nullptr) : mHandle(handle) {}
  OwnedHandle(const OwnedHandle &) = delete;
  OwnedHandle &operator=(const OwnedHandle &) = delete;
  ~OwnedHandle() { reset(); }
  void reset(HANDLE handle = nullptr) {
    if (mHandle)
      CloseHandle(mHandle);
    mHandle = handle;
  }
  HANDLE get() const { return mHandle; }

private:
  HANDLE mHandle;
};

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
