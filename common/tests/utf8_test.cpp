#include "tirn/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", true},
      {"", true},
      {"\xC3\xA9", true},
      {"\xE2\x9C\x93", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF, the last character
      {"a\0b"s, true},            // NUL is a character; callers that forbid it say so
      {"\xFF", false},
      {"\xC3", false},             // cut short
      {"\xC0\xAF", false},         // overlong "/"
      {"\xE0\x80\xAF", false},     // overlong "/"
      {"\xED\xA0\x80", false},     // surrogate
      {"\xF4\x90\x80\x80", false}, // past U+10FFFF
      {"\x80", false},
      {"ok \xE6\x97", false}, // cut short at the end
  };
  for (const Case &c : cases)
    EXPECT_EQ(tirn::isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8, InvalidBytesAndNulBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE"},
      {"lone \xFF byte", "lone \xEF\xBF\xBD byte"},
      {"cut \xE6\x97", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"stray \x80\x80", "stray \xEF\xBF\xBD\xEF\xBF\xBD"},
      // Forms a lenient decoder would take: an overlong "/" and a surrogate.
      {"a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A NUL would end the text early in a C interface.
      {"a\0b"s, "a\xEF\xBF\xBD"
                "b"},
      {"", ""},
  };
  for (const Case &c : cases) {
    const std::string repaired = tirn::validUtf8(c.in);
    EXPECT_EQ(repaired, c.out) << ::testing::PrintToString(c.in);
    EXPECT_TRUE(tirn::isValidUtf8(repaired));
  }
}

TEST(Utf8, Latin1BytesBecomeTheirCharacters) {
  EXPECT_EQ(tirn::latin1ToUtf8("Caf\xE9 \xA9 plain"), "Caf\xC3\xA9 \xC2\xA9 plain");
  EXPECT_EQ(tirn::latin1ToUtf8("\xFF"), "\xC3\xBF");
}

} // namespace
