// Windows text and handle helpers shared by every program's Windows layer:
// UTF-8 <-> UTF-16, the system's message for an error code, and an owned
// kernel HANDLE. Windows builds only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tirn::win {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// The system's message for a Win32 error code or HRESULT, without trailing
// blanks; empty when the system has none.
std::string systemMessage(DWORD code);
// "{message} (0x80070490)", or only the code without a message.
std::string hresultText(HRESULT hr);
// "{message without its final period} (os error 5)".
std::string osErrorText(DWORD code);
// hresultText() of GetLastError().
std::string lastErrorText();

// One kernel handle, closed when it goes. Both null and
// INVALID_HANDLE_VALUE mean "none".
class OwnedHandle {
public:
  explicit OwnedHandle(HANDLE handle = nullptr) noexcept : mHandle(handle) {}
  OwnedHandle(OwnedHandle &&other) noexcept : mHandle(other.release()) {}
  OwnedHandle &operator=(OwnedHandle &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~OwnedHandle() { reset(); }

  void reset(HANDLE handle = nullptr) noexcept {
    if (valid())
      CloseHandle(mHandle);
    mHandle = handle;
  }
  HANDLE release() noexcept { return std::exchange(mHandle, nullptr); }
  HANDLE get() const noexcept { return mHandle; }
  bool valid() const noexcept { return mHandle != nullptr && mHandle != INVALID_HANDLE_VALUE; }
  explicit operator bool() const noexcept { return valid(); }

private:
  HANDLE mHandle;
};

// The canonical path of an open file or folder (links and junctions
// resolved, extended-length spelling); nullopt when the system has none.
std::optional<std::string> finalPathOf(HANDLE file);

} // namespace tirn::win
