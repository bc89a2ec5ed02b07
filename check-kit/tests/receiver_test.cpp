// The kit's WHIP receiver over real HTTP on 127.0.0.1: the request reading,
// what it answers a publisher that is wrong in each way, and a real offer
// from a GStreamer publisher answered, located and deleted. (Media through
// a connected session: tests/receiver_e2e.py, inside a network namespace.)
#include "http_server.hpp"
#include "whip_receiver.hpp"

#include <asio.hpp>
#include <gst/gst.h>
#include <gtest/gtest.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <regex>

namespace tirn::check {
namespace {

// The bearer token the fixture's receiver is built with; kAuth sends it.
constexpr char kToken[] = "kit-secret";

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `raw` to 127.0.0.1:port and reads the whole response.
Reply exchange(std::uint16_t port, const std::string &raw) {
  // Uses one connection per call: it writes the request, then reads until the server closes, with
  // the end-of-file error landing in ec. With no blank line, the head is all the data and the body
  // is empty. status stays 0 when the first line is not an HTTP/1.1 status.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(raw));
  std::string data;
  asio::error_code ec;
  asio::read(socket, asio::dynamic_buffer(data), ec); // to the server's close
  Reply reply;
  const auto headEnd = data.find("\r\n\r\n");
  reply.head = data.substr(0, headEnd);
  reply.body = headEnd == std::string::npos ? "" : data.substr(headEnd + 4);
  std::sscanf(data.c_str(), "HTTP/1.1 %d", &reply.status);
  return reply;
}

// Each entry in extraHeaders must end with CRLF. Content-Length always matches the body's size.
std::string request(const std::string &method, const std::string &path, const std::string &body,
                    const std::string &extraHeaders) {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kAuth = std::string("Authorization: Bearer ") + kToken + "\r\n";
const std::string kSdp = "Content-Type: application/sdp\r\n";

// Header names match regardless of case. Values lose their surrounding spaces but keep the inner
// ones, as in "Bearer x y".
TEST(RequestHead, ReadsMethodPathAndHeaders) {
  HttpRequest r;
  ASSERT_TRUE(parseRequestHead("POST /whip/7 HTTP/1.1\r\nContent-Type:  application/sdp \r\n"
                               "AUTHORIZATION: Bearer x y\r\n",
                               r));
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/whip/7");
  EXPECT_EQ(r.header("content-type"), "application/sdp");
  EXPECT_EQ(r.header("authorization"), "Bearer x y");
  // Refused inputs: empty input, a missing version, HTTP/2, a line without a colon, and an empty
  // header name.
  for (const char *bad : {"", "POST /whip/7\r\n", "POST /whip/7 HTTP/2\r\n",
                          "POST /whip/7 HTTP/1.1\r\nno colon here\r\n",
                          "POST /whip/7 HTTP/1.1\r\n: empty name\r\n"}) {
    HttpRequest ignored;
    EXPECT_FALSE(parseRequestHead(bad, ignored)) << bad;
  }
}

class Receiver : public ::testing::Test {
protected:
  // GStreamer is set up once, before any test's receiver is built. Each test gets a new receiver
  // and connects to receiver.port().
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  WhipReceiver receiver{{kToken, "/whip", 0, std::chrono::milliseconds(3000), ""}};
};

// Each case is right in all but one way, so its status names that one fault. For example, a
// request with the token but a text/plain type gets 415.
TEST_F(Receiver, RefusesEachWrongRequestWithItsStatus) {
  // Refused on its declared length, before any of the body is read.
  const std::string big = "POST /whip/7 HTTP/1.1\r\n" + kAuth + kSdp +
                          "Content-Length: " + std::to_string(HttpServer::kBodyLimit + 1) +
                          "\r\n\r\n";
  const struct {
    const char *what;
    std::string raw;
    int status;
  } cases[] = {
      {"no token", request("POST", "/whip/7", "v=0\r\n", kSdp), 401},
      {"wrong token", request("POST", "/whip/7", "v=0\r\n", kSdp + "Authorization: Bearer x\r\n"),
       401},
      {"not SDP", request("POST", "/whip/7", "v=0\r\n", kAuth + "Content-Type: text/plain\r\n"),
       415},
      {"SDP without media", request("POST", "/whip/7", "hello", kAuth + kSdp), 400},
      {"no channel", request("POST", "/whip/", "v=0\r\n", kAuth + kSdp), 404},
      {"other path", request("POST", "/elsewhere/7", "v=0\r\n", kAuth + kSdp), 404},
      {"GET", request("GET", "/whip/7", "", kAuth), 404},
      {"DELETE of no session", request("DELETE", "/whip/resource/abc", "", kAuth), 404},
      {"body over the limit", big, 413},
      {"length not a number",
       "POST /whip/7 HTTP/1.1\r\n" + kAuth + kSdp + "Content-Length: 12x\r\n\r\nv=0\r\n", 400},
      {"not HTTP", "hello there\r\n\r\n", 400},
  };
  for (const auto &c : cases)
    EXPECT_EQ(exchange(receiver.port(), c.raw).status, c.status) << c.what;
  // No refused request leaves a session behind.
  EXPECT_FALSE(receiver.stats().session);
}

// A publisher as the daemon makes one: H.264 and Opus, send-only, bundled.
class Publisher {
public:
  // An error in the pipeline text is recorded as a test failure, but the constructor goes on. The
  // pipeline is set to playing before any offer is asked for.
  Publisher() {
    GError *error = nullptr;
    mPipeline = gst_parse_launch(
        "webrtcbin name=w bundle-policy=max-bundle "
        "videotestsrc is-live=true ! video/x-raw,width=320,height=240 ! x264enc tune=zerolatency "
        "! rtph264pay config-interval=-1 ! application/x-rtp,media=video,encoding-name=H264,"
        "payload=96 ! w. "
        "audiotestsrc is-live=true ! opusenc ! rtpopuspay pt=111 ! "
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! w.",
        &error);
    if (error)
      ADD_FAILURE() << error->message;
    g_clear_error(&error);
    mWebrtc = gst_bin_get_by_name(GST_BIN(mPipeline), "w");
    gst_element_set_state(mPipeline, GST_STATE_PLAYING);
  }
  ~Publisher() {
    gst_element_set_state(mPipeline, GST_STATE_NULL);
    gst_object_unref(mWebrtc);
    gst_object_unref(mPipeline);
  }

  // create-offer answers through the promise, and gst_promise_wait blocks until it does. The offer
  // read from the reply is the caller's to free, so its SDP is copied into a std::string before
  // the text and the description are freed.
  std::string offer() {
    GstPromise *promise = gst_promise_new();
    g_signal_emit_by_name(mWebrtc, "create-offer", nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription *offer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &offer, nullptr);
    gst_promise_unref(promise);
    gchar *text = gst_sdp_message_as_text(offer->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(offer);
    return sdp;
  }

private:
  GstElement *mPipeline = nullptr;
  GstElement *mWebrtc = nullptr;
};

TEST_F(Receiver, AnswersAnOfferThenDeletesItsSession) {
  Publisher publisher;
  const std::string offer = publisher.offer();
  // A publisher whose pipeline failed gives an offer without video, which stops the test here.
  ASSERT_NE(offer.find("m=video"), std::string::npos) << offer;
  const Reply posted = exchange(receiver.port(), request("POST", "/whip/7", offer, kAuth + kSdp));
  // A 201 comes with a Location naming the session's resource path in hex; the deletes below use
  // that path.
  ASSERT_EQ(posted.status, 201) << posted.head << "\n" << posted.body;
  std::smatch location;
  ASSERT_TRUE(std::regex_search(posted.head, location,
                                std::regex("\r\nLocation: (/whip/resource/[0-9a-f]+)")))
      << posted.head;
  EXPECT_NE(posted.head.find("\r\nContent-Type: application/sdp"), std::string::npos);
  // The answer takes both sections, receiving only.
  const auto video = posted.body.find("m=video");
  const auto audio = posted.body.find("m=audio");
  ASSERT_NE(video, std::string::npos) << posted.body;
  ASSERT_NE(audio, std::string::npos) << posted.body;
  // The answer keeps the offer's order of sections.
  EXPECT_LT(video, audio);
  // recvonly is present and sendrecv is absent, so the receiver takes media and sends none.
  EXPECT_NE(posted.body.find("a=recvonly"), std::string::npos) << posted.body;
  EXPECT_EQ(posted.body.find("a=sendrecv"), std::string::npos) << posted.body;
  EXPECT_NE(posted.body.find("H264"), std::string::npos);
  EXPECT_NE(posted.body.find("OPUS"), std::string::npos);
  EXPECT_TRUE(receiver.stats().session);
  EXPECT_GT(receiver.stats().answeredAt, 0);

  const std::string path = location[1];
  // Deleting needs the token too: without it the answer is 401 and the session stays. The second
  // delete finds nothing and answers 404.
  EXPECT_EQ(exchange(receiver.port(), request("DELETE", path, "", "")).status, 401);
  EXPECT_EQ(exchange(receiver.port(), request("DELETE", path, "", kAuth)).status, 200);
  EXPECT_FALSE(receiver.stats().session);
  EXPECT_EQ(exchange(receiver.port(), request("DELETE", path, "", kAuth)).status, 404);
}

// Names that are not registered give no factory, and the problem lists each candidate in the order
// given. The default list does find a factory.
TEST(DecoderChoice, NamesEveryCandidateWhenNoneRuns) {
  gst_init(nullptr, nullptr);
  const DecoderChoice none = chooseDecoder({"tirnnosuchdec", "tirnnorthisdec"});
  EXPECT_TRUE(none.factory.empty());
  EXPECT_NE(none.problem.find("not registered: tirnnosuchdec, tirnnorthisdec"), std::string::npos)
      << none.problem;
  // The platform's GStreamer here has a software decoder among the candidates.
  const DecoderChoice some = chooseDecoder();
  EXPECT_FALSE(some.factory.empty()) << some.problem;
}

} // namespace
} // namespace tirn::check
