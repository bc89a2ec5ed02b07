// A child process with pipes on its three standard streams, for tests.
// Every wait is bounded by a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace tirn::test_support {

using Clock = std::chrono::steady_clock;

class ChildProcess {
public:
  // `env` entries replace (or, with an empty value, remove) variables of
  // this process's environment.
  ChildProcess(const std::vector<std::string> &argv,
               const std::map<std::string, std::string> &env) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!env.count(entry.substr(0, entry.find('='))))
        envStrings.push_back(entry);
    }
    for (const auto &[key, value] : env)
      if (!value.empty())
        envStrings.push_back(key + "=" + value);
    std::vector<char *> rawArgs, rawEnv;
    for (const std::string &a : argv)
      rawArgs.push_back(const_cast<char *>(a.c_str()));
    rawArgs.push_back(nullptr);
    for (const std::string &e : envStrings)
      rawEnv.push_back(const_cast<char *>(e.c_str()));
    rawEnv.push_back(nullptr);
    if (posix_spawnp(&mPid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data()) != 0)
      mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    mIn = in[1];
    mOut = out[0];
    mErr = err[0];
  }

  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  ~ChildProcess() {
    closeInput();
    closeOutput();
    if (mErr >= 0)
      ::close(mErr);
    if (mPid > 0 && !mExited) {
      ::kill(mPid, SIGKILL);
      ::waitpid(mPid, nullptr, 0);
    }
  }

  bool started() const { return mPid > 0; }
  pid_t pid() const { return mPid; }

  void closeInput() {
    if (mIn >= 0)
      ::close(mIn), mIn = -1;
  }
  // Closes our read end of the child's standard output.
  void closeOutput() {
    if (mOut >= 0)
      ::close(mOut), mOut = -1;
  }

  // Reads both output streams until `done` says so, both reach end of
  // stream, or the deadline passes. Returns whether `done` was reached.
  bool pump(std::chrono::milliseconds limit, const std::function<bool()> &done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline || (mOut < 0 && mErr < 0))
        return done();
      pollfd fds[2] = {{mOut, POLLIN, 0}, {mErr, POLLIN, 0}};
      if (::poll(fds, 2, 50) < 0)
        continue;
      readInto(fds[0], mOut, stdoutBytes);
      readInto(fds[1], mErr, mErrText);
    }
    return true;
  }

  // Waits for the exit code, reading the streams meanwhile; -1 after the
  // deadline (the child is then killed).
  int waitExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      pump(std::chrono::milliseconds(50), [] { return false; });
      int status = 0;
      if (::waitpid(mPid, &status, WNOHANG) == mPid) {
        mExited = true;
        pump(std::chrono::milliseconds(2000), [] { return false; }); // rest of the output
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  // The exit code when the child has ended, without waiting (its output
  // is left unread).
  std::optional<int> tryExit() {
    int status = 0;
    if (mExited || ::waitpid(mPid, &status, WNOHANG) != mPid)
      return std::nullopt;
    mExited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Complete lines written to standard error so far.
  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = mErrText.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(mErrText.substr(start, nl - start));
    return lines;
  }
  bool hasErrLine(const std::string &line) const {
    for (const std::string &l : errLines())
      if (l == line)
        return true;
    return false;
  }
  const std::string &errText() const { return mErrText; }

  std::vector<uint8_t> stdoutBytes;

private:
  template <typename Buffer> void readInto(const pollfd &fd, int &handle, Buffer &into) {
    if (handle < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
      return;
    char chunk[65536];
    const ssize_t n = ::read(handle, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(handle);
      handle = -1;
      return;
    }
    into.insert(into.end(), chunk, chunk + n);
  }

  pid_t mPid = -1;
  bool mExited = false;
  int mIn = -1, mOut = -1, mErr = -1;
  std::string mErrText;
};

} // namespace tirn::test_support
