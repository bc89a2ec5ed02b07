/*
 * Starts the PulseAudio test server script as a child process whose stdin and stdout are pipes,
 * reads KEY=VALUE lines from its stdout until a line reading "ready", and exports those values
 * into this process so clients started later find the server. The write end of the child's stdin
 * stays open for the object's lifetime. The destructor unsets the exported variables, closes that
 * pipe and reaps the child. pactl runs one client command and reports whether it exited with
 * status 0.
 */
#include "pulse_server.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tirncap::testing {

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(15);

// Takes args by value because posix_spawnp needs mutable char pointers; argv points into this
// local copy, which stays valid until the function returns. Returns -1 when the spawn call itself
// fails.
int spawn(std::vector<std::string> args, posix_spawn_file_actions_t *actions) {
  std::vector<char *> argv;
  for (auto &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}
} // namespace

PulseServer::PulseServer() {
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child, except the two dup2'd onto
  // descriptors 0 and 1, since dup2 clears the flag. The server therefore sees end of file on
  // stdin as soon as this object closes mStdin.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  mPid = spawn({TIRN_PULSE_SERVER_SCRIPT, "serve"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  mStdin = in[1];
  if (mPid < 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " TIRN_PULSE_SERVER_SCRIPT);
  }

  // KEY=VALUE lines up to "ready", within a bounded time.
  std::string pending;
  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    // Polls in 200 ms slices so the 15 s deadline is rechecked even while the script prints
    // nothing.
    if (::poll(&fd, 1, 200) <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // End of file or a read error means the script closed its stdout or exited, so waiting longer
    // cannot help; ready stays false unless "ready" was already seen.
    if (n <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    // Output can arrive split at any byte, so only complete lines are parsed and the rest waits in
    // pending. Other lines in the same read, including any after "ready", are still handled. Lines
    // with no '=' are ignored.
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (line == "ready") {
        ready = true;
      } else if (auto eq = line.find('='); eq != std::string::npos) {
        mEnv.emplace_back(line.substr(0, eq), line.substr(eq + 1));
      }
    }
  }
  ::close(out[0]);
  // A constructor that throws gets no destructor call, so the child is stopped and reaped here
  // before throwing.
  if (!ready) {
    ::close(mStdin);
    ::waitpid(mPid, nullptr, 0);
    throw std::runtime_error("the PulseAudio test server did not start");
  }
  for (const auto &[key, value] : mEnv) {
    ::setenv(key.c_str(), value.c_str(), 1);
    // The sink name comes only from PULSE_SINK; if the script prints none, sink() returns an empty
    // string.
    if (key == "PULSE_SINK") {
      mSink = value;
    }
  }
}

PulseServer::~PulseServer() {
  for (const auto &[key, value] : mEnv) {
    ::unsetenv(key.c_str());
  }
  ::close(mStdin); // the script stops the server and removes its folder
  ::waitpid(mPid, nullptr, 0);
}

bool PulseServer::pactl(const std::vector<std::string> &args) const {
  std::vector<std::string> all{"pactl"};
  all.insert(all.end(), args.begin(), args.end());
  const int pid = spawn(all, nullptr);
  int status = 0;
  // The pid > 0 check covers a failed spawn. A command ended by a signal fails the WIFEXITED test
  // and also counts as false.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

} // namespace tirncap::testing
