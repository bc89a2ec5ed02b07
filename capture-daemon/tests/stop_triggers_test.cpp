// The built daemon stopped by several triggers that arrive together: the
// interrupt, the control channel and a failure reported on the bus. Exactly
// one of them runs the shutdown; the parent sees one "stopped" record, last,
// and exit code 0.
//
// The triggers are lined up while the daemon is frozen (SIGSTOP): the WHIP
// server's answer to the pending POST (an HTTP 500, which the session hands
// to the bus loop as a failed publish), the control channel's input and a
// pending SIGINT. SIGCONT then releases all of them at the same moment.
#include <tirn/testing/child_process.hpp>
#include <tirn/testing/temp_dir.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using tirn::testing::ExitStatus;
using namespace std::chrono_literals;

const std::string kDaemon = TIRNCAP_DAEMON_PATH;
const std::filesystem::path kStandin = TIRNCAP_STANDIN_ROOT;

// Bounds for what takes well under a second on an idle machine; only a
// daemon that hangs runs into them.
constexpr auto kStartLimit = 60s;
constexpr auto kExitLimit = 30s;

// A descriptor closed at the end of the scope.
class Fd {
public:
  explicit Fd(int fd = -1) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0)
      ::close(mFd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return mFd; }
  void reset(int fd) {
    if (mFd >= 0)
      ::close(mFd);
    mFd = fd;
  }

private:
  int mFd;
};

// A WHIP server on loopback that takes the POST's connection and answers
// only when told to.
class HeldServer {
public:
  HeldServer() : mListener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (mListener.get() < 0 ||
        ::bind(mListener.get(), reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(mListener.get(), 4) != 0 ||
        ::getsockname(mListener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    mPort = ntohs(address.sin_port);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/"; }

  // Waits for the daemon's POST (its connection and the start of its
  // request), reading the daemon's output meanwhile.
  bool takePost(tirn::testing::ChildProcess &daemon) {
    daemon.pump(std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit), [&] {
      pollfd waiting{mListener.get(), POLLIN, 0};
      if (mConnection.get() < 0 && ::poll(&waiting, 1, 0) == 1)
        mConnection.reset(::accept4(mListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (mConnection.get() < 0)
        return daemon.poll().has_value();
      char buffer[4096];
      const ssize_t n = ::recv(mConnection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0)
        mRequest.append(buffer, static_cast<std::size_t>(n));
      return mRequest.find("\r\n\r\n") != std::string::npos || daemon.poll().has_value();
    });
    return mRequest.rfind("POST ", 0) == 0;
  }

  void answer(const std::string &status) {
    const std::string response =
        "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(mConnection.get(), response.data(), response.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(response.size()));
  }

private:
  Fd mListener;
  Fd mConnection;
  std::string mRequest;
  unsigned short mPort = 0;
};

std::vector<nlohmann::json> records(const std::string &out) {
  std::vector<nlohmann::json> parsed;
  for (const std::string &line : tirn::testing::splitLines(out))
    parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

std::size_t countLines(const std::vector<std::string> &lines, const std::string &text) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto &line) {
    return line.find(text) != std::string::npos;
  }));
}

struct Triggers {
  const char *name;
  // What the control channel gets: a "stop" line, or its end.
  std::function<void(tirn::testing::ChildProcess &)> control;
  // The reason the control channel's request gives.
  const char *controlReason;
};

TEST(StopTriggers, TogetherGiveOneShutdownAndOneStoppedRecord) {
  const Triggers cases[] = {
      {"stop line", [](auto &daemon) { EXPECT_TRUE(daemon.write("stop\n")); }, "stdin"},
      {"end of input", [](auto &daemon) { daemon.closeInput(); }, "stdin_eof"},
  };
  // Which trigger wins is up to the scheduler; a few rounds per case see
  // more than one of them win, each must end the same way.
  constexpr int kRounds = 3;
  const tirn::testing::TempDir dir("tirncap-stop-triggers");
  for (const Triggers &triggers : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(triggers.name) + ", round " + std::to_string(round));
      HeldServer server;
      tirn::testing::ChildProcess daemon({kDaemon, "capture", "--whip-server", server.url(),
                                          "--token", "t", "--channel", "1", "--synthetic",
                                          "--width", "160", "--height", "90"},
                                         {{"GST_PLUGIN_PATH", (kStandin / "hw").string()},
                                          {"GST_REGISTRY", (dir.path() / "registry.bin").string()},
                                          {"TIRNCAP_STUN_SERVER", ""},
                                          {"TIRNCAP_LOG", ""},
                                          {"DISPLAY", ""}});
      // The pipeline plays and the POST waits for its answer.
      ASSERT_TRUE(server.takePost(daemon)) << daemon.err();

      // Frozen, the daemon is given all three at once.
      const pid_t pid = static_cast<pid_t>(daemon.pid());
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      server.answer("500 Internal Server Error");
      triggers.control(daemon);
      ASSERT_EQ(::kill(pid, SIGINT), 0);
      ASSERT_EQ(::kill(pid, SIGCONT), 0);

      const ExitStatus status = daemon.wait(kExitLimit);
      const std::string err = daemon.err();
      ASSERT_EQ(status, ExitStatus::exited(0)) << err;

      // One shutdown, by whichever request came first.
      const std::vector<std::string> lines = daemon.errLines();
      ASSERT_EQ(countLines(lines, "[main] shutting down (reason="), 1u) << err;
      const std::vector<nlohmann::json> out = records(daemon.out());
      ASSERT_FALSE(out.empty()) << err;
      const nlohmann::json &last = out.back();
      ASSERT_EQ(last.value("event", ""), "stopped") << daemon.out();
      const std::string reason = last.value("reason", "");
      std::printf("%s, round %d: stopped by %s\n", triggers.name, round, reason.c_str());
      EXPECT_EQ(countLines(lines, "[main] shutting down (reason=" + reason + ")"), 1u) << err;
      const std::vector<std::string> possible = {"signal", triggers.controlReason, "whip_failed"};
      EXPECT_NE(std::find(possible.begin(), possible.end(), reason), possible.end()) << reason;

      // "stopped" once, as the last record; the failed publish's "error" at
      // most once before it, and always when it is the reason.
      std::size_t stopped = 0;
      std::size_t errors = 0;
      for (const nlohmann::json &record : out) {
        stopped += record.value("event", "") == "stopped";
        errors += record.value("event", "") == "error";
      }
      EXPECT_EQ(stopped, 1u) << daemon.out();
      EXPECT_LE(errors, 1u) << daemon.out();
      if (reason == "whip_failed") {
        ASSERT_EQ(out.size(), 2u) << daemon.out();
        EXPECT_EQ(out[0].value("event", ""), "error");
        EXPECT_EQ(out[0].value("status", 0), 500);
      }
    }
  }
}

} // namespace
