/*
 * Turns option texts into typed values, with no side effects.
 */
#include "config.hpp"

#include <algorithm>

namespace tirncap {

std::optional<std::uint64_t> parseSourceHandle(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a digit that would push value*10+digit past UINT64_MAX. For "18446744073709551616",
    // value 1844674407370955161 exceeds (MAX-6)/10 = 1844674407370955160, so the result is absent.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

SourceType parseSourceType(std::string_view text) {
  constexpr std::string_view kWindow = "window";
  const bool window =
      std::equal(text.begin(), text.end(), kWindow.begin(), kWindow.end(), [](char a, char b) {
        // Only the input is lowercased. "Window" matches, while "windows" fails because the
        // lengths differ.
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
      });
  return window ? SourceType::Window : SourceType::Monitor;
}

AudioMode parseAudioMode(std::string_view text) {
  return text == "system" ? AudioMode::System : AudioMode::Off;
}

} // namespace tirncap
