#include "tirn/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimTakesTheBlanksOfBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"  hud  ", "hud"},
      {"\t\r\nCtrl+H\f\v", "Ctrl+H"},
      {"a b", "a b"},
      {" \t\n\v\f\r ", ""},
      {"", ""},
      {"x", "x"},
      {"\xC2\xA0x", "\xC2\xA0x"}, // a no-break space is text, not an ASCII blank
  };
  for (const Case &c : cases)
    EXPECT_EQ(tirn::trim(c.in), c.out) << ::testing::PrintToString(std::string(c.in));
}

TEST(Text, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(tirn::lowerAscii("C:\\Games\\GAME.EXE"), "c:\\games\\game.exe");
  EXPECT_EQ(tirn::upperAscii("ctrl+shift+h"), "CTRL+SHIFT+H");
  // Bytes of other characters pass through: "É" stays, digits and signs too.
  EXPECT_EQ(tirn::lowerAscii("\xC3\x89T\xC3\x89 1@[`{"), "\xC3\x89t\xC3\x89 1@[`{");
  EXPECT_EQ(tirn::upperAscii("\xC3\xA9t\xC3\xA9 1@[`{"), "\xC3\xA9T\xC3\xA9 1@[`{");
}

} // namespace
