#include "audio/monitor_source.hpp"

#include "log.hpp"

#include <tirn/error.hpp>

#include <glib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tirncap::audio {

namespace {

constexpr const char *kNoMonitor =
    "No monitor device found. Ensure PulseAudio or PipeWire (with PA compat) is running.";

struct Finished {
  int status = 0; // as returned by waitpid
  std::string out;
  std::string err;
};

// Owns a pipe's two ends.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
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
void drain(Pipe &out, Pipe &err, Finished &result) {
  std::array<pollfd, 2> fds{pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0}};
  std::array<std::string *, 2> sinks{&result.out, &result.err};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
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

// Runs `pactl` with `args` (no shell), standard input closed, collecting
// both outputs. Throws tirn::Error with the system's reason when it cannot
// be started.
Finished runPactl(std::vector<std::string> args) {
  args.insert(args.begin(), "pactl");
  std::vector<char *> argv;
  for (auto &arg : args) {
    argv.push_back(arg.data());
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
  out.closeEnd(1);
  err.closeEnd(1);

  Finished result;
  drain(out, err, result);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

bool succeeded(const Finished &run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

std::string describeStatus(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char *name = sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "exit status: " + std::to_string(WEXITSTATUS(status));
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string fromDefaultSink() {
  Finished run;
  try {
    run = runPactl({"get-default-sink"});
  } catch (const std::exception &e) {
    throw tirn::Error::context(
        "Failed to run `pactl get-default-sink` — is pulseaudio-utils installed?", e);
  }
  if (!succeeded(run)) {
    throw tirn::Error("pactl exited with " + describeStatus(run.status) + ": " +
                      std::string(trim(lenientUtf8(run.err))));
  }
  const std::string device = defaultSinkFromOutput(run.out) + ".monitor";
  TIRN_LOG_INFO(log::kAudio, "[audio] Monitor device discovered via pactl: {}", device);
  return device;
}

std::optional<std::string> fromSourceList() {
  Finished run;
  try {
    run = runPactl({"list", "short", "sources"});
  } catch (const std::exception &) {
    return std::nullopt;
  }
  if (!succeeded(run)) {
    return std::nullopt;
  }
  auto name = monitorFromSourceList(run.out);
  if (name) {
    TIRN_LOG_INFO(log::kAudio, "[audio] Monitor device discovered via source list: {}", *name);
  }
  return name;
}

} // namespace

std::string discover_monitor_source() {
  try {
    return fromDefaultSink();
  } catch (const tirn::Error &e) {
    TIRN_LOG_WARN(log::kAudio, "[audio] pactl discovery failed: {}, trying fallbacks...",
                  e.chain());
  }
  if (auto name = fromSourceList()) {
    return *name;
  }
  throw tirn::Error(kNoMonitor);
}

} // namespace tirncap::audio
