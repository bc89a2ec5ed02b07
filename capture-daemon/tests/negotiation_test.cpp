// Texts of a rejected WHIP POST.
#include "pipeline/negotiation.hpp"

#include <gtest/gtest.h>

namespace tirncap {
namespace {

// Expected texts show the rule. The body is trimmed of white space, and an empty result drops the
// " — " part. At most 200 characters are kept, so 300 ASCII bytes keep 200 bytes, while 250
// two-byte "é" keep 200 characters, which is 400 bytes.
TEST(RejectedMessage, BodyTrimmedAndCut) {
  const std::string longBody = std::string(200, 'a') + std::string(100, 'b');
  std::string accented; // 250 two-byte characters: cut by characters, not bytes
  for (int i = 0; i < 250; ++i) {
    accented += "\xc3\xa9";
  }
  // Status 204 is formatted like any rejection, because rejectedMessage does not judge the status
  // it is given.
  const std::tuple<const char *, long, std::string, std::string> cases[] = {
      {"empty body", 401, "", "WHIP POST failed: HTTP 401"},
      {"white space only", 401, " \r\n\t ", "WHIP POST failed: HTTP 401"},
      {"word in spaces", 403, "  denied \n", "WHIP POST failed: HTTP 403 — denied"},
      {"300 characters", 500, longBody, "WHIP POST failed: HTTP 500 — " + std::string(200, 'a')},
      {"multi-byte characters", 400, accented,
       "WHIP POST failed: HTTP 400 — " + accented.substr(0, 400)},
      {"no content", 204, "", "WHIP POST failed: HTTP 204"},
  };
  for (const auto &[name, status, body, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rejectedMessage(status, body), expected);
  }
}

} // namespace
} // namespace tirncap
