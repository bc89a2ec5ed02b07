/*
 * Checks and repairs UTF-8 by decoding one sequence at a time, rejecting overlong forms,
 * surrogates and values above U+10FFFF, and converts Latin-1 text to UTF-8.
 */
#include <tirn/utf8.hpp>

#include <cstdint>

namespace tirn {

namespace {

// The length of the valid sequence `in` starts with, 0 when it starts with
// none.
std::size_t sequenceLength(std::string_view in) {
  const auto c = static_cast<unsigned char>(in[0]);
  // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; any other
  // byte, such as a stray continuation byte, is invalid.
  const std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
  if (length == 0 || length > in.size())
    return 0;
  // The mask keeps the lead byte's payload bits; for length 3 it is 0x7F >> 3 = 0x0F.
  std::uint32_t cp = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto cc = static_cast<unsigned char>(in[k]);
    if ((cc & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms fail here: C0 80 decodes to 0, below the 0x80 minimum for two bytes.
  if (cp < kMinForLength[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return length;
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequenceLength(bytes.substr(i));
    if (length == 0)
      return false;
    i += length;
  }
  return true;
}

std::string validUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t length = sequenceLength(in.substr(i));
    // Each invalid byte, and each NUL, becomes U+FFFD, and decoding restarts at the next byte.
    if (length > 0 && in[i] != '\0') {
      out.append(in.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string latin1ToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 byte 0xE9 becomes C3 A9, that is 0xC0 | 3 followed by 0x80 | 0x29.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

} // namespace tirn
