// WHIP endpoint and Location rules, and the HTTP client against a loopback
// server that records what it receives.
#include "whip.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace tirncap::whip {
namespace {

// Slashes are trimmed only where server, path and channel meet, so a path of "/" leaves an empty
// segment ("//42"), and the channel is neither escaped nor trimmed ("a b/c").
TEST(EndpointUrl, TrimsSlashesOnly) {
  struct Case {
    const char *server, *path, *channel, *expected;
  } const cases[] = {
      {"https://h.example//", "/whip/", "42", "https://h.example/whip/42"},
      {"https://h.example", "/", "42", "https://h.example//42"},
      {"https://h.example", "//api/capture/screen//", "7",
       "https://h.example/api/capture/screen/7"},
      {"http://127.0.0.1:8080/base/", "whip", "a b/c", "http://127.0.0.1:8080/base/whip/a b/c"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(endpointUrl(c.server, c.path, c.channel), c.expected) << c.server << " " << c.path;
  }
}

// A header starting with "http" is taken as it stands, and anything else is resolved against the
// endpoint as a URL reference; "htt" is too short to match, so it resolves to a relative path.
TEST(ResolveLocation, Cases) {
  const std::string endpoint = "https://h.example:8443/whip/42";
  struct Case {
    const char *name;
    std::optional<std::string> header;
    std::string endpoint;
    std::optional<std::string> expected;
  } const cases[] = {
      {"absent", std::nullopt, endpoint, std::nullopt},
      {"absolute path", "/whip/resource/7", endpoint, "https://h.example:8443/whip/resource/7"},
      {"relative path", "resource/7", endpoint, "https://h.example:8443/whip/resource/7"},
      {"dot segments", "../r/7", endpoint, "https://h.example:8443/r/7"},
      {"full https URL kept as is", "https://other.example/res/1", endpoint,
       "https://other.example/res/1"},
      {"anything starting with http kept", "httpish", endpoint, "httpish"},
      {"short http-like text resolved", "htt", endpoint, "https://h.example:8443/whip/htt"},
      {"control byte", std::string("/r/7\x01", 5), endpoint, std::nullopt},
      {"non-ASCII byte", "/r/\xc3\xa9", endpoint, std::nullopt},
      {"endpoint not a URL", "/r/7", "not a url", "/r/7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveLocation(c.header, c.endpoint), c.expected);
  }
}

TEST(ReasonPhrase, CommonStatuses) {
  EXPECT_EQ(reasonPhrase(200), "OK");
  EXPECT_EQ(reasonPhrase(404), "Not Found");
  // An unknown status gives an empty phrase, not an error.
  EXPECT_EQ(reasonPhrase(599), "");
}

// A one-connection HTTP server on 127.0.0.1: reads one request (head and the
// body announced by Content-Length) and answers with `reply`, or never
// answers when `reply` is empty.
class OneShotServer {
public:
  // Port 0 lets the system pick a free port, and url() reads it back from the acceptor.
  explicit OneShotServer(std::string reply)
      : mAcceptor(mIo, {asio::ip::make_address("127.0.0.1"), 0}), mReply(std::move(reply)) {
    mThread = std::thread([this] { serve(); });
  }
  // Stopping the context ends the 30 s wait of a silent server, so join does not block for the
  // whole timer.
  ~OneShotServer() {
    mIo.stop();
    mThread.join();
  }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(mAcceptor.local_endpoint().port()) + path;
  }
  // The request as received; waits up to 5 s for it.
  std::string request() {
    auto future = mRequest.get_future();
    return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? future.get()
                                                                                 : "";
  }

private:
  void serve() {
    asio::ip::tcp::socket socket(mIo);
    asio::error_code ec;
    mAcceptor.accept(socket, ec);
    std::string data;
    if (!ec) {
      asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", ec);
      auto headEnd = data.find("\r\n\r\n") + 4;
      auto lengthAt = data.find("Content-Length: ");
      // A body is read only when Content-Length appears in the head, and only for the bytes
      // read_until did not already pull in.
      if (!ec && lengthAt != std::string::npos && lengthAt < headEnd) {
        // 16 is the length of "Content-Length: ", so stoul starts at the digits and stops at the
        // line end.
        std::size_t length = std::stoul(data.substr(lengthAt + 16));
        if (data.size() < headEnd + length) {
          asio::read(socket, asio::dynamic_buffer(data),
                     asio::transfer_exactly(headEnd + length - data.size()), ec);
        }
      }
    }
    // The request is published before any answer, so request() also returns for a server that
    // never replies.
    mRequest.set_value(data);
    if (!mReply.empty()) {
      asio::write(socket, asio::buffer(mReply), ec);
      // The shutdown marks the end of the reply for a client that reads to the close.
      socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    } else {
      // Hold the connection open without answering until the test ends.
      asio::steady_timer wait(mIo, std::chrono::seconds(30));
      wait.async_wait([](auto) {});
      mIo.run();
    }
  }

  // mIo is declared first because the acceptor is built on it, and members are constructed in
  // declaration order.
  asio::io_context mIo;
  asio::ip::tcp::acceptor mAcceptor;
  std::string mReply;
  std::promise<std::string> mRequest;
  std::thread mThread;
};

// The token is sent verbatim, spaces included, and the offer must be the last bytes after the
// blank line.
TEST(HttpClient, PostSendsOfferWithHeadersAndReadsAnswer) {
  OneShotServer server(
      "HTTP/1.1 201 Created\r\nLocation: /whip/resource/7\r\n"
      "Content-Type: application/sdp\r\nContent-Length: 5\r\nConnection: close\r\n\r\nv=0\r\n");
  Response response =
      post(server.url("/whip/42"), "tok en", "v=0 offer", {std::chrono::seconds(5)});
  std::string request = server.request();
  EXPECT_TRUE(request.starts_with("POST /whip/42 HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer tok en\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/sdp\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\nv=0 offer")) << request;
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "v=0\r\n");
  EXPECT_EQ(response.location, "/whip/resource/7");
}

// A 404 comes back as a response, not an exception, and with no body there is no Content-Type
// header.
TEST(HttpClient, DeleteSendsTokenWithoutBody) {
  OneShotServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  Response response = del(server.url("/whip/resource/7"), "t");
  std::string request = server.request();
  EXPECT_TRUE(request.starts_with("DELETE /whip/resource/7 HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer t\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Content-Type"), std::string::npos);
  EXPECT_EQ(response.status, 404);
  EXPECT_FALSE(response.location);
}

TEST(HttpClient, TokenWithLineBreakIsRefusedBeforeSending) {
  // Nothing listens on this URL's port either way: the request must fail
  // before any connection is tried.
  try {
    // Port 9 on loopback has no listener, so a request that did go out would fail differently from
    // the check being tested.
    post("http://127.0.0.1:9/whip/1", "a\r\nX-Injected: 1", "v=0", {std::chrono::seconds(1)});
    FAIL() << "request with a line break in a header was sent";
  } catch (const HttpError &e) {
    EXPECT_NE(std::string(e.what()).find("Authorization"), std::string::npos) << e.what();
    // An empty partial() means no response was received at all.
    EXPECT_FALSE(e.partial());
  }
}

// Each case must end in an HttpError: the silent server through the 300 ms timeout, the other two
// before any transfer.
TEST(HttpClient, TransportFailuresThrow) {
  OneShotServer silent("");
  const std::pair<const char *, std::string> cases[] = {
      {"server never answers", silent.url("/whip/1")},
      {"not a URL", "::nonsense::"},
      {"scheme other than http(s)", "file:///etc/passwd"},
  };
  for (const auto &[name, url] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(post(url, "t", "v=0", {std::chrono::milliseconds(300)}), HttpError);
  }
}

TEST(HttpClient, BodyCutShortKeepsStatusAndLocation) {
  // The head announces 100 bytes but only 3 follow before the close, so the body is cut short
  // after the status and Location have arrived.
  OneShotServer server("HTTP/1.1 201 Created\r\nLocation: /r/9\r\nContent-Length: 100\r\n\r\nv=0");
  try {
    post(server.url("/whip/1"), "t", "v=0", {std::chrono::seconds(5)});
    FAIL() << "short body not reported";
  } catch (const HttpError &e) {
    ASSERT_TRUE(e.partial());
    EXPECT_EQ(e.partial()->status, 201);
    EXPECT_EQ(e.partial()->location, "/r/9");
  }
}

} // namespace
} // namespace tirncap::whip

namespace tirncap::whip {
namespace {

// Counts the PEM begin markers by searching again from one past each hit, and requires that count
// to match the stated count.
TEST(HttpClient, BuiltInRootsAreTheMozillaList) {
  const TrustRoots &roots = builtInRoots();
  std::size_t certificates = 0;
  for (std::size_t at = roots.pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = roots.pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++certificates;
  }
  EXPECT_GT(roots.count, 100u);
  EXPECT_EQ(certificates, roots.count);
  // The date must be ten characters with dashes at offsets 4 and 7.
  EXPECT_TRUE(roots.date.size() == 10 && roots.date[4] == '-' && roots.date[7] == '-')
      << roots.date;
}

TEST(HttpClient, CancelEndsATransfer) {
  OneShotServer silent("");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // This blocks until the server has read the whole POST, so the flag is raised while the
    // transfer waits for an answer.
    silent.request(); // once the POST is on the wire
    cancel = true;
  });
  try {
    // The 60 s timeout is far beyond the test's wait, so only the cancel flag can end the call in
    // time.
    post(silent.url("/whip/1"), "t", "v=0", {std::chrono::seconds(60), &cancel});
    ADD_FAILURE() << "the transfer went on";
  } catch (const HttpError &e) {
    // Ended by the flag, not by the time-out.
    std::string what = e.what();
    // The text is lowercased so that any case form of "abort" matches.
    std::transform(what.begin(), what.end(), what.begin(), ::tolower);
    EXPECT_NE(what.find("abort"), std::string::npos) << e.what();
  }
  canceller.join();
}

} // namespace
} // namespace tirncap::whip
