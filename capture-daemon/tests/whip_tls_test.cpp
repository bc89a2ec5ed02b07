// The WHIP client over TLS against a real HTTP/2 server (nghttpd, started by
// tests/tools/with-h2-server.sh with a private root made for the run), on
// each platform's TLS backend: OpenSSL here, Schannel in the Windows build
// (run under Wine).
#include "whip.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tirncap::whip {
namespace {

std::string environment(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

class TlsServer : public ::testing::Test {
protected:
  void SetUp() override {
    url = environment("TIRN_TEST_H2_URL");
    root = environment("TIRN_TEST_H2_ROOT_PEM");
    ASSERT_FALSE(url.empty() || root.empty()) << "run under tests/tools/with-h2-server.sh";
  }
  std::string url;
  std::string root;
};

TEST_F(TlsServer, ChainedToTheGivenRootItIsAcceptedOverHttp2) {
  const Response response = post(url, "t", "v=0 offer", {std::chrono::seconds(20), nullptr, root});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.httpVersion, 2);
  EXPECT_EQ(response.body, "v=0\r\n");
}

TEST_F(TlsServer, APrivateRootIsNotTrustedAgainstTheBuiltInSet) {
  // The private root is not one of the built-in public roots (on Linux the
  // test run may even have added it to the system bundle: the daemon does
  // not read that): refused before any byte of the offer is sent.
  try {
    post(url, "t", "v=0 offer", {std::chrono::seconds(20)});
    FAIL() << "a private root was trusted";
  } catch (const HttpError &e) {
    EXPECT_FALSE(e.partial()) << e.what();
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

} // namespace
} // namespace tirncap::whip
