// Small Windows helpers of the HUD's Windows layer: text conversion and the
// system's error texts.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace tirnhud::win {

inline std::wstring widen(std::string_view text) {
  if (text.empty())
    return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The system's message for an HRESULT followed by its code, e.g.
// "Access is denied. (0x80070005)"; only the code when there is no text.
inline std::string hresultText(HRESULT hr) {
  wchar_t *message = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
  std::string text = n > 0 && message ? narrow(std::wstring_view(message, n)) : std::string();
  if (message)
    LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

// The text of GetLastError() (call right after the failing function).
inline std::string lastErrorText() {
  return hresultText(HRESULT_FROM_WIN32(GetLastError()));
}

} // namespace tirnhud::win
