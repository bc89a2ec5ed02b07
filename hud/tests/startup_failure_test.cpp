// A start-up that fails once the link to tirnApp is running still ends the
// process with the start-up error's code and message, and promptly: the
// pump, the link and the IPC thread wind down in order instead of waiting
// for each other.
#include "app/app.hpp"

#include <tirn/error.hpp>
#include <tirn/testing/child_process.hpp>
#include <tirn/testing/run_tests.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tirnhud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The promise under test: a failed start-up never hangs on its threads.
constexpr auto kExitLimit = 2s;
// Reaching the failing step includes starting a webview on a loaded machine.
constexpr auto kStartLimit = 90s;
constexpr const char *kFailAtVariable = "TIRN_TEST_FAIL_AT";
constexpr const char *kFailingLine = "failing now\n";

// The child: tirnhud's application object, failing before the named step.
int childMain(const std::string &failAt, const std::string &logPath) {
  App app({"--log", logPath}, [&](StartStep step) {
    if (stepName(step) != failAt)
      return;
    std::fputs(kFailingLine, stderr);
    std::fflush(stderr);
    throw tirn::Error("injected failure at " + failAt);
  });
  return app.run();
}

// A tirnApp that takes the connection and never answers: the client stays
// busy in its handshake, as it would with a stalled peer.
struct SilentServer {
  int fd = -1;
  explicit SilentServer(const fs::path &path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
      ADD_FAILURE() << "could not listen on " << path;
  }
  ~SilentServer() { close(fd); }
};

// This test program again, failing at `step` as the child.
std::unique_ptr<tirn::testing::ChildProcess> spawnSelf(std::map<std::string, std::string> env) {
  tirn::testing::ChildOptions options{{tirn::testing::thisProgram().string()}, std::move(env)};
  options.input = tirn::testing::ChildOptions::Input::Null;
  options.stdoutTo = tirn::testing::ChildOptions::Output::inherit();
  return std::make_unique<tirn::testing::ChildProcess>(std::move(options));
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StartupFailure : public ::testing::TestWithParam<const char *> {};

TEST_P(StartupFailure, ExitsWithTheStartupErrorWhileTheLinkRuns) {
  const std::string step = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("tirnhud-startup-" + std::to_string(getpid()) + "-" + step);
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  SilentServer server(dir / "pipe");

  // The host starts in spawn mode against the silent tirnApp and fails
  // before the step.
  auto child = spawnSelf({{kFailAtVariable, step},
                          {"TIRN_TEST_LOG", (dir / "hud.log").string()},
                          {"TIRNHUD_PIPE", (dir / "pipe").string()},
                          {"TIRNHUD_TOKEN", "token"},
                          {"WEBVIEW2_USER_DATA_FOLDER", (dir / "data").string()}});
  ASSERT_TRUE(child->pump(kStartLimit, [&] {
    return child->err().find(kFailingLine) != std::string::npos;
  })) << child->err();

  // From the failure on, the process has kExitLimit to be gone.
  const tirn::testing::ExitStatus status = child->wait(kExitLimit);
  ASSERT_NE(status, tirn::testing::ExitStatus::timedOut())
      << "still running " << kExitLimit.count() << " s after the failure\n"
      << readFile(dir / "hud.log");
  EXPECT_EQ(status, tirn::testing::ExitStatus::exited(kStartupFailed));
  EXPECT_NE(readFile(dir / "hud.log").find("tirnHUD could not start: injected failure at " + step),
            std::string::npos)
      << readFile(dir / "hud.log");
  fs::remove_all(dir);
}

// Every step from the one that starts the IPC thread on: the pump runs in
// each, the IPC thread from "commands" on.
INSTANTIATE_TEST_SUITE_P(AfterThePumpStarts, StartupFailure,
                         ::testing::Values("ipc-thread", "commands", "page"),
                         [](const auto &param) {
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

} // namespace
} // namespace tirnhud

int main(int argc, char **argv) {
  if (const char *failAt = std::getenv(tirnhud::kFailAtVariable))
    return tirnhud::childMain(failAt, std::getenv("TIRN_TEST_LOG"));
  ::testing::InitGoogleTest(&argc, argv);
  return tirn::testing::runAllTests();
}
