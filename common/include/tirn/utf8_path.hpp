// Paths to and from UTF-8 text. Every path the programs carry as text
// (environment values, command-line arguments, log lines) is UTF-8, but
// std::filesystem reads and writes narrow strings in the ANSI code page on
// Windows, which turns every character outside that page into something
// else (a user name in C:\Users\...). Go through char8_t instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tirn {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8Of(const std::filesystem::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace tirn
