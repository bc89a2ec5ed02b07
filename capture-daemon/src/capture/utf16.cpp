/*
 * Converts UTF-16 text to UTF-8. The input is cut at its first NUL, surrogate pairs are joined
 * into code points, and lone surrogates become U+FFFD. Each resulting code point is then encoded
 * by append.
 */
#include "capture/utf16.hpp"

namespace tirncap::capture {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the byte count from the code point's range. For example, U+00E9 is below 0x800, so it
// becomes 0xC3 (0xC0|3) followed by 0xA9 (0x80|0x29).
void append(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  if (const auto nul = text.find(u'\0'); nul != std::u16string_view::npos) {
    text = text.substr(0, nul);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high unit followed by a low unit forms one code point, and the low unit is skipped. For
    // example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (isHigh(u) && i + 1 < text.size() && isLow(text[i + 1])) {
      append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                      (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (isHigh(u) || isLow(u)) {
      append(out, kReplacement);
    } else {
      append(out, u);
    }
  }
  return out;
}

} // namespace tirncap::capture
