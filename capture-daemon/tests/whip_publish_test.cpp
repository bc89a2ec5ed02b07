// What a WHIP POST's result means for the publish.
#include "pipeline/whip_publish.hpp"

#include <gtest/gtest.h>

namespace tirncap {
namespace {

// rejectedMessage trims white space from the body, adds it after " — " only when something is
// left, and keeps at most 200 characters.
TEST(RejectedMessage, BodyTrimmedAndCut) {
  const std::string longBody = std::string(200, 'a') + std::string(100, 'b');
  // 250 characters are 500 bytes, so the expected first 200 characters are the first 400 bytes,
  // which tests that no character is split.
  std::string accented; // 250 two-byte characters: cut by characters, not bytes
  for (int i = 0; i < 250; ++i) {
    accented += "\xc3\xa9";
  }
  // Each row holds the case name, the HTTP status, the response body and the expected message.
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

// judgeResponse accepts 200 and 201, and resolves the Location against the endpoint into the
// resource to delete later.
TEST(PostVerdict, ResponsesAndFailedRequests) {
  const std::string endpoint = "http://h.example/whip/42";
  // An accepted POST: the answer goes to webrtcbin, the session is kept.
  PostVerdict ok = judgeResponse({201, "v=0\r\n", "/whip/resource/7"}, endpoint);
  EXPECT_FALSE(ok.failure);
  EXPECT_EQ(ok.answer, "v=0\r\n");
  EXPECT_EQ(ok.resource, "http://h.example/whip/resource/7");
  // With no Location header there is nothing to delete, even when the answer is accepted.
  EXPECT_FALSE(judgeResponse({200, "v=0\r\n", std::nullopt}, endpoint).resource);

  // Any other status: rejected, nothing to delete.
  PostVerdict rejected = judgeResponse({204, "", "/whip/resource/7"}, endpoint);
  // Status 204 is a 2xx but still counts as rejected, and its Location is dropped.
  ASSERT_TRUE(rejected.failure);
  EXPECT_EQ(rejected.failure->code, "whip_rejected");
  EXPECT_EQ(rejected.failure->status, 204u);
  EXPECT_EQ(rejected.failure->message, "WHIP POST failed: HTTP 204");
  EXPECT_FALSE(rejected.resource);

  // A session created but its answer lost: unreachable, yet deleted at stop.
  PostVerdict cut = judgeHttpError(
      whip::HttpError("POST x: transfer closed", {201, "", "/whip/resource/9"}), endpoint);
  // The HttpError's partial response shows the server created a session, so the failure is
  // "whip_unreachable" rather than "whip_rejected".
  ASSERT_TRUE(cut.failure);
  EXPECT_EQ(cut.failure->code, "whip_unreachable");
  EXPECT_EQ(cut.failure->message,
            "WHIP POST failed: failed to read the answer: POST x: transfer closed");
  // The resource from the partial response is kept, so the session can still be removed at stop.
  EXPECT_EQ(cut.resource, "http://h.example/whip/resource/9");

  // The true flag marks a client that could not be built, which adds its own prefix to the
  // message.
  PostVerdict client = judgeHttpError(whip::HttpError("curl_easy_init failed", true), endpoint);
  EXPECT_EQ(client.failure->message,
            "WHIP POST failed: failed to build HTTP client: curl_easy_init failed");
  // With no partial response there is no status (0) and no resource.
  PostVerdict refused = judgeHttpError(whip::HttpError("POST x: refused"), endpoint);
  EXPECT_EQ(refused.failure->message, "WHIP POST failed: POST x: refused");
  EXPECT_EQ(refused.failure->status, 0u);
  EXPECT_FALSE(refused.resource);
}

} // namespace
} // namespace tirncap
