/*
 * Converts text between UTF-8 and UTF-16 with the Win32 two-call pattern: one call asks for the
 * size, and a second call fills a buffer of exactly that size. It also turns system error codes
 * into readable text. hresultText and osErrorText both build on systemMessage, and lastErrorText
 * wraps the thread's last error into an HRESULT before formatting it.
 */
#include <tirn/win/text.hpp>

#include <cstdio>

namespace tirn::win {

std::wstring widen(std::string_view text) {
  // Empty input returns at once, so the size query is never made with a zero length.
  if (text.empty())
    return {};
  // With no output buffer, this first call only returns how many UTF-16 units the result needs.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string systemMessage(DWORD code) {
  wchar_t *buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer)
    text = narrow(std::wstring_view(buffer, length));
  if (buffer)
    LocalFree(buffer);
  // Trailing CR, LF and spaces are dropped so callers can embed the message mid-sentence.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string hresultText(HRESULT hr) {
  char code[16];
  // %08lX pads to eight hex digits, so an hr of 0x5 prints as "0x00000005".
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  const std::string text = systemMessage(static_cast<DWORD>(hr));
  // With no system text the bare code stands alone; otherwise the result reads "text (0x...)".
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

std::string osErrorText(DWORD code) {
  std::string text = systemMessage(code);
  // Trailing periods go so the suffix reads as part of the sentence: code 2 with text "X." gives
  // "X (os error 2)".
  while (!text.empty() && text.back() == '.')
    text.pop_back();
  if (text.empty())
    text = "unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string lastErrorText() {
  return hresultText(HRESULT_FROM_WIN32(GetLastError()));
}

} // namespace tirn::win
