/*
 * Runs pactl on POSIX systems through posix_spawnp, found on PATH with the parent's environment,
 * with standard input from /dev/null and standard output and error on two pipes. The parent closes
 * its copies of the write ends, drains both pipes together until each ends, then reaps the child
 * and turns its wait status into the ok flag and a readable text. Pipe owns every pipe end, so a
 * throw on any path closes them.
 */
#include "audio/pactl.hpp"

#include <tirn/error.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tirncap::audio {

namespace {

// Owns a pipe's two ends.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps these ends out of the child; only the ends dup2'd onto 1 and 2 reach it,
    // because dup2 clears the flag on the copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw tirn::Error("cannot create a pipe", {std::strerror(errno)});
    }
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int end) {
    if (fds[end] >= 0) {
      ::close(fds[end]);
      fds[end] = -1;
    }
  }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
};

// Reads both pipes to their end without letting either fill up.
void drain(Pipe &out, Pipe &err, PactlRun &result) {
  std::array<pollfd, 2> fds{pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0}};
  std::array<std::string *, 2> sinks{&result.out, &result.err};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // poll ignores entries with a negative fd, so a finished pipe drops out; waiting with no
    // timeout for whichever output comes next means a child filling stderr is never stuck while
    // stdout is read.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1; // end of output (or a broken pipe)
      }
    }
  }
}

std::string describeStatus(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char *name = sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "exit status: " + std::to_string(WEXITSTATUS(status));
}

} // namespace

PactlRun runPactl(std::initializer_list<const char *> args) {
  std::vector<char *> argv{const_cast<char *>("pactl")};
  for (const char *arg : args) {
    argv.push_back(const_cast<char *>(arg));
  }
  argv.push_back(nullptr);

  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw tirn::Error(std::strerror(spawned));
  }
  // Until the parent's write ends are closed, neither read could see end of file, and drain would
  // never return.
  out.closeEnd(1);
  err.closeEnd(1);

  PactlRun result;
  drain(out, err, result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.status = describeStatus(status);
  return result;
}

} // namespace tirncap::audio
