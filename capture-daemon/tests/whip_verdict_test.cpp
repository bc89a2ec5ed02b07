// What a WHIP POST's result means for the publish.
#include "pipeline/whip_verdict.hpp"

#include "pipeline/offer_media.hpp"

#include <gtest/gtest.h>

namespace tirncap {
namespace {

// Each case pairs a status and body with the message rejectedMessage must build: surrounding white
// space is trimmed, and a body that is empty after trimming leaves only the status. Longer text
// keeps its first 200 characters. For the accented body, 250 characters of 2 bytes make 500 bytes,
// and the expected 400-byte prefix is exactly 200 characters, so the cut counts characters and
// never splits one.
TEST(RejectedMessage, BodyTrimmedAndCut) {
  const std::string longBody = std::string(200, 'a') + std::string(100, 'b');
  std::string accented; // 250 two-byte characters: cut by characters, not bytes
  for (int i = 0; i < 250; ++i) {
    accented += "\xc3\xa9";
  }
  const std::tuple<const char *, long, std::string, std::string> cases[] = {
      {"empty body", 401, "", "WHIP POST failed: HTTP 401"},
      {"white space only", 401, " \r\n\t ", "WHIP POST failed: HTTP 401"},
      {"word in spaces", 403, "  denied \n", "WHIP POST failed: HTTP 403 — denied"},
      {"300 characters", 500, longBody, "WHIP POST failed: HTTP 500 — " + std::string(200, 'a')},
      {"multi-byte characters", 400, accented,
       "WHIP POST failed: HTTP 400 — " + accented.substr(0, 400)},
      {"no content", 204, "", "WHIP POST failed: HTTP 204"},
  };
  // SCOPED_TRACE puts the case's name on any failure inside the loop, since every case runs
  // through the same EXPECT_EQ.
  for (const auto &[name, status, body, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rejectedMessage(status, body), expected);
  }
}

// The length 15 is given explicitly so the embedded NUL and the final "!" stay in the body. Each
// byte that cannot start or continue a valid sequence becomes one replacement character: \xff and
// \xfe give two, and \xc3 followed by a non-continuation "(" gives one while keeping the "(". The
// NUL also comes out as a replacement character.
TEST(RejectedMessage, TextThatIsNotUtf8GetsReplacementCharacters) {
  EXPECT_EQ(rejectedMessage(400, std::string("no \xff\xfe way \xc3( \0!", 15)),
            "WHIP POST failed: HTTP 400 — no \ufffd\ufffd way \ufffd( \ufffd!");
}

// An answer body as large as whip::kMaxBodyBytes: the expected message quotes that bound as
// 1048576 bytes.
TEST(PostVerdict, BodyPastTheBound) {
  const std::string endpoint = "http://h.example/whip/42";
  PostVerdict answer =
      judgeHttpError(whip::HttpError("POST x: too big",
                                     {201, std::string(whip::kMaxBodyBytes, 'a'), "/r/1"}, true),
                     endpoint);
  // A 201 whose answer is too big is still a failure, but a bad answer rather than a rejection.
  ASSERT_TRUE(answer.failure);
  EXPECT_EQ(answer.failure->code, "whip_bad_answer");
  EXPECT_EQ(answer.failure->message, "the answer is too large: more than 1048576 bytes");
  // The resource is kept even though the answer is refused, so the created session can still be
  // deleted. The relative "/r/1" resolves against the endpoint's origin, replacing its whole path.
  EXPECT_EQ(answer.resource, "http://h.example/r/1");

  // With an error status, the status decides: an oversized body is reported as a rejection with
  // its text cut to 200 characters, as rejectedMessage does.
  PostVerdict error = judgeHttpError(
      whip::HttpError("POST x: too big", {500, std::string(whip::kMaxBodyBytes, 'e'), {}}, true),
      endpoint);
  EXPECT_EQ(error.failure->code, "whip_rejected");
  EXPECT_EQ(error.failure->status, 500u);
  EXPECT_EQ(error.failure->message, "WHIP POST failed: HTTP 500 — " + std::string(200, 'e'));
}

TEST(VideoRefusal, AnswersThatLeaveTheShareWithoutVideo) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const std::string bundle = "a=group:BUNDLE video0 audio1\r\n";
  const std::string h264 = "a=mid:video0\r\na=rtpmap:96 H264/90000\r\n";
  const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio1\r\n"
                            "a=rtpmap:111 OPUS/48000/2\r\n";
  // Each answer text is paired with the refusal videoRefusal must give, where nullopt means the
  // answer leaves the share with video.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {head + bundle + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n" + h264 + audio, std::nullopt},
      {head + bundle + "m=video 0 UDP/TLS/RTP/SAVPF 96\r\n" + h264 + audio, std::nullopt},
      {head + "a=group:BUNDLE audio1\r\nm=video 0 UDP/TLS/RTP/SAVPF 96\r\n" + h264 + audio,
       "the answer rejects the video section"},
      {head + bundle +
           "m=video 9 UDP/TLS/RTP/SAVPF 97\r\na=mid:video0\r\na=rtpmap:97 VP8/90000\r\n" + audio,
       "the answer carries no usable video codec (H264/90000)"},
      {head + bundle + "m=video 9 UDP/TLS/RTP/SAVPF 97\r\n" + h264 + audio,
       "the answer carries no usable video codec (H264/90000)"},
      {head + audio, "the answer has no video section"},
      {head, std::nullopt}, // no media at all: left to webrtcbin, which refuses it
  };
  // The answer is parsed into a GstSDPMessage first, so videoRefusal sees the section and codec
  // lines exactly as written.
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    GstSDPMessage *sdp = nullptr;
    gst_sdp_message_new(&sdp);
    ASSERT_EQ(gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.data()),
                                           text.size(), sdp),
              GST_SDP_OK);
    EXPECT_EQ(videoRefusal(sdp), expected);
    gst_sdp_message_free(sdp);
  }
}

TEST(PostVerdict, ResponsesAndFailedRequests) {
  const std::string endpoint = "http://h.example/whip/42";
  // An accepted POST: the answer goes to webrtcbin, the session is kept.
  PostVerdict ok = judgeResponse({201, "v=0\r\n", "/whip/resource/7"}, endpoint);
  EXPECT_FALSE(ok.failure);
  EXPECT_EQ(ok.answer, "v=0\r\n");
  EXPECT_EQ(ok.resource, "http://h.example/whip/resource/7");
  // With no location in the response there is no resource, so nothing is deleted later.
  EXPECT_FALSE(judgeResponse({200, "v=0\r\n", std::nullopt}, endpoint).resource);

  // Any other status: rejected, nothing to delete.
  PostVerdict rejected = judgeResponse({204, "", "/whip/resource/7"}, endpoint);
  ASSERT_TRUE(rejected.failure);
  EXPECT_EQ(rejected.failure->code, "whip_rejected");
  EXPECT_EQ(rejected.failure->status, 204u);
  EXPECT_EQ(rejected.failure->message, "WHIP POST failed: HTTP 204");
  EXPECT_FALSE(rejected.resource);

  // A session created but its answer lost: unreachable, yet deleted at stop.
  PostVerdict cut = judgeHttpError(
      whip::HttpError("POST x: transfer closed", {201, "", "/whip/resource/9"}), endpoint);
  ASSERT_TRUE(cut.failure);
  EXPECT_EQ(cut.failure->code, "whip_unreachable");
  EXPECT_EQ(cut.failure->message,
            "WHIP POST failed: failed to read the answer: POST x: transfer closed");
  EXPECT_EQ(cut.resource, "http://h.example/whip/resource/9");

  // A refusal whose body could not be read is still a refusal, with its
  // status: tirnApp tells an authorisation problem from a network fault.
  for (long status : {401L, 403L, 500L}) {
    PostVerdict denied = judgeHttpError(
        whip::HttpError("POST x: connection reset", {status, "", std::nullopt}), endpoint);
    ASSERT_TRUE(denied.failure);
    EXPECT_EQ(denied.failure->code, "whip_rejected");
    EXPECT_EQ(denied.failure->status, static_cast<std::uint32_t>(status));
    EXPECT_EQ(denied.failure->message, "WHIP POST failed: HTTP " + std::to_string(status));
    EXPECT_FALSE(denied.resource);
  }

  // Unlike the other cases, this error carries only a message and the flag, and the expected text
  // names a client that could not be built rather than a request that failed.
  PostVerdict client = judgeHttpError(whip::HttpError("curl_easy_init failed", true), endpoint);
  EXPECT_EQ(client.failure->message,
            "WHIP POST failed: failed to build HTTP client: curl_easy_init failed");
  PostVerdict refused = judgeHttpError(whip::HttpError("POST x: refused"), endpoint);
  EXPECT_EQ(refused.failure->message, "WHIP POST failed: POST x: refused");
  // Status 0 stands for a request that got no HTTP status at all, which tells it apart from the
  // rejections above.
  EXPECT_EQ(refused.failure->status, 0u);
  EXPECT_FALSE(refused.resource);
}

} // namespace
} // namespace tirncap
