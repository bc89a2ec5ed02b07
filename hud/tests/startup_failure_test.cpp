// A start-up that fails once the link to tirnApp is running still ends the
// process with the start-up error's code and message, and promptly: the
// pump, the link and the IPC thread wind down in order instead of waiting
// for each other.
#include "app/app.hpp"

#include <tirn/error.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

struct Child {
  pid_t pid = -1;
  int stderrFd = -1;
  std::string output;

  // Reads the child's standard error until `needle` appears or `limit` passes.
  bool waitForText(const std::string &needle, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      pollfd p{stderrFd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(stderrFd, buffer, sizeof buffer);
      if (n <= 0)
        return output.find(needle) != std::string::npos;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The exit status once the child has ended within `limit`; killed and
  // nullopt otherwise.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }

  ~Child() {
    if (stderrFd >= 0)
      close(stderrFd);
  }
};

Child spawnSelf(const std::vector<std::string> &extraEnv) {
  Child child;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  std::vector<std::string> env(extraEnv);
  for (char **e = environ; *e; ++e)
    env.emplace_back(*e);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char *argv[] = {self.data(), nullptr};
  const int rc = posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  child.stderrFd = pipeFds[0];
  if (rc != 0)
    throw std::runtime_error("posix_spawn failed");
  return child;
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StartupFailure : public testing::TestWithParam<const char *> {};

TEST_P(StartupFailure, ExitsWithTheStartupErrorWhileTheLinkRuns) {
  const std::string step = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("tirnhud-startup-" + std::to_string(getpid()) + "-" + step);
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  SilentServer server(dir / "pipe");

  // The host starts in spawn mode against the silent tirnApp and fails
  // before the step.
  Child child = spawnSelf({std::string(kFailAtVariable) + "=" + step,
                           "TIRN_TEST_LOG=" + (dir / "hud.log").string(),
                           "TIRNHUD_PIPE=" + (dir / "pipe").string(), "TIRNHUD_TOKEN=token",
                           "WEBVIEW2_USER_DATA_FOLDER=" + (dir / "data").string()});
  ASSERT_TRUE(child.waitForText(kFailingLine, kStartLimit)) << child.output;

  // From the failure on, the process has kExitLimit to be gone.
  const auto status = child.waitForExit(kExitLimit);
  ASSERT_TRUE(status.has_value()) << "still running " << kExitLimit.count()
                                  << " s after the failure\n"
                                  << readFile(dir / "hud.log");
  EXPECT_EQ(*status, kStartupFailed);
  EXPECT_NE(readFile(dir / "hud.log").find("tirnHUD could not start: injected failure at " + step),
            std::string::npos)
      << readFile(dir / "hud.log");
  fs::remove_all(dir);
}

// Every step from the one that starts the IPC thread on: the pump runs in
// each, the IPC thread from "commands" on.
INSTANTIATE_TEST_SUITE_P(AfterThePumpStarts, StartupFailure,
                         testing::Values("ipc-thread", "commands", "page"), [](const auto &param) {
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

} // namespace
} // namespace tirnhud

int main(int argc, char **argv) {
  if (const char *failAt = std::getenv(tirnhud::kFailAtVariable))
    return tirnhud::childMain(failAt, std::getenv("TIRN_TEST_LOG"));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
