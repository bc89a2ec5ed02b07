#include "tirn/utf8_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A folder name from outside the ANSI code page (CJK) and one inside it
// (ö): both must come back byte for byte after a join.
TEST(Utf8Path, JoinKeepsEveryCharacter) {
  const std::string base = "\xe7\x94\xa8\xe6\x88\xb7-J\xc3\xb6rg";
  const std::filesystem::path joined = tirn::pathFromUtf8(base) / "tirnHUD";
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(tirn::utf8Of(joined), base + sep + "tirnHUD");
  EXPECT_EQ(tirn::utf8Of(joined.parent_path()), base);
  // Seven UTF-16 units: the conversion read them as
  // characters, not as bytes of a code page.
  EXPECT_EQ(joined.parent_path().u16string().size(), 7u);
}

} // namespace
