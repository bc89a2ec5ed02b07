#include "tirn/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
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
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tirn::validUtf8(c.in), c.out) << c.in;
}

TEST(Utf8, Latin1BytesBecomeTheirCharacters) {
  EXPECT_EQ(tirn::latin1ToUtf8("Caf\xE9 \xA9 plain"), "Caf\xC3\xA9 \xC2\xA9 plain");
  EXPECT_EQ(tirn::latin1ToUtf8("\xFF"), "\xC3\xBF");
}

} // namespace
