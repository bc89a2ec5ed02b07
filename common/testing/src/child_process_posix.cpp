// ChildProcess on POSIX: fork and execve, the child in a process group of
// its own (so a kill reaches whatever it started) that also ends when the
// test's thread that started it ends.
#include "tirn/testing/child_process.hpp"

#include <tirn/error.hpp>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The calling process's environment, copied by environmentWith as the base of each child's
// environment.
extern char **environ;

namespace tirn::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the output of an ended child is still read: a grandchild that
// holds the pipe open must not keep the test waiting.
constexpr auto kDrainLimit = 2s;
// A poll slice: short enough to notice the child's end promptly.
constexpr int kSliceMs = 50;

// Owns one descriptor, -1 when empty. It is move-only and closes the descriptor on reset and on
// destruction.
class Fd {
public:
  explicit Fd(int fd = -1) noexcept : mFd(fd) {}
  Fd(Fd &&other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    // reset closes the current descriptor before taking the other's, so move assignment never
    // leaks one.
    reset(std::exchange(other.mFd, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) noexcept {
    if (mFd >= 0)
      ::close(mFd);
    mFd = fd;
  }
  int get() const noexcept { return mFd; }
  bool valid() const noexcept { return mFd >= 0; }

private:
  int mFd;
};

Error systemError(const std::string &what) {
  // Reads errno here, so it must be called right after the failing call, before anything else can
  // change errno.
  return Error(what, {std::strerror(errno)});
}

std::pair<Fd, Fd> makePipe() {
  int fds[2];
  // Both ends are close-on-exec, so other children do not inherit them. dup2 in the child makes
  // copies without the flag, so the chosen streams survive execve.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw systemError("cannot create a pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

Fd openFile(const std::string &path, int flags) {
  // The 0644 mode applies only when O_CREAT creates the file.
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd.valid())
    throw systemError("cannot open " + path);
  return fd;
}

// execve does not search PATH, and execvp may allocate after fork.
std::string resolveProgram(const std::string &name) {
  // A name containing a slash is used as given, without a PATH search.
  if (name.find('/') != std::string::npos)
    return name;
  const char *path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    // An empty PATH entry means the current folder: in "a::b" the middle entry tries "./name".
    candidate = (candidate.empty() ? "." : candidate) + "/" + name;
    struct stat info {};
    // The candidate must be a regular file that this process may execute, so a folder of that name
    // is skipped.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos)
      throw Error("cannot start " + name, {"not found on PATH"});
    dirs.remove_prefix(colon + 1);
  }
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string> &changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string entry(*e);
    // Any variable named in changes is dropped from the inherited set, whether the change sets it
    // or removes it.
    if (!changes.count(entry.substr(0, entry.find('='))))
      env.push_back(entry);
  }
  for (const auto &[name, value] : changes)
    if (!value.empty())
      env.push_back(name + "=" + value);
  return env;
}

// The pointers point into strings, which must outlive them and must not change size. A null entry
// ends the list, as execve needs.
std::vector<char *> pointersTo(std::vector<std::string> &strings) {
  std::vector<char *> raw;
  for (std::string &s : strings)
    raw.push_back(s.data());
  raw.push_back(nullptr);
  return raw;
}

ExitStatus fromWaitStatus(int status) {
  // Without WUNTRACED, waitpid reports only exits and signal deaths, so anything not signaled is
  // an exit.
  if (WIFSIGNALED(status))
    return ExitStatus::signaled(WTERMSIG(status));
  return ExitStatus::exited(WEXITSTATUS(status));
}

// The child side between fork and execve: async-signal-safe calls only.
// A stream of -1 is inherited; with `noStreams` all three are closed.
[[noreturn]] void becomeChild(pid_t parent, const int (&streams)[3], bool noStreams, int errorFd,
                              const char *path, const char *workingDir, char *const *argv,
                              char *const *envp) {
  ::setpgid(0, 0);
  // Ends with the starting thread, so a test killed on its time-out leaves
  // no servers behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent pid different from the one recorded before fork means the parent is already gone and
  // the death signal would never come, so the child quits.
  if (::getppid() != parent)
    ::_exit(127);
  // Each piped or file stream is moved onto descriptor 0, 1 or 2. A stream of -1 leaves the
  // inherited descriptor in place.
  for (int target = 0; target < 3; ++target) {
    if (noStreams)
      ::close(target);
    else if (streams[target] >= 0 && ::dup2(streams[target], target) < 0)
      break;
  }
  // An empty workingDir keeps the current folder. execve returns only on failure, and a failed
  // chdir reaches the same errno report.
  if (*workingDir == '\0' || ::chdir(workingDir) == 0)
    ::execve(path, argv, envp);
  const int error = errno;
  // The errno is written to the error pipe, which the parent reads, and exit code 127 follows.
  [[maybe_unused]] const ssize_t written = ::write(errorFd, &error, sizeof error);
  ::_exit(127);
}

} // namespace

class ChildProcess::Impl {
public:
  pid_t pid = -1;
  std::optional<ExitStatus> ended; // set once reaped
  Fd in, out, err;
  std::string outText, errText;

  // POLLHUP and POLLERR also trigger a read, so a hang-up shows up as read returning 0, and the
  // descriptor is closed. Any error other than EINTR closes it as well.
  void readAvailable(Fd &fd, std::string &into, short revents) {
    if (!fd.valid() || !(revents & (POLLIN | POLLHUP | POLLERR)))
      return;
    // Each stream gets at most one 64 KiB read per slice.
    char chunk[65536];
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n > 0)
      into.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      fd.reset();
  }

  // One poll of the open output pipes, for at most `sliceMs`.
  void readSlice(int sliceMs) {
    // poll ignores a negative descriptor, so a closed pipe simply gets no events.
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    // A time-out, an error or an interruption all just end the slice without reading.
    if (::poll(fds, 2, sliceMs) <= 0)
      return;
    readAvailable(out, outText, fds[0].revents);
    readAvailable(err, errText, fds[1].revents);
  }

  std::optional<ExitStatus> reap(bool block) {
    // Once reaped, the status is cached, because the pid cannot be waited on a second time.
    if (ended)
      return ended;
    int status = 0;
    pid_t r;
    do {
      // With block set this waits for the end. WNOHANG returns 0 while the child runs, which
      // leaves ended empty.
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid)
      ended = fromWaitStatus(status);
    return ended;
  }

  void killGroup() {
    ::kill(-pid, SIGKILL);
    if (!ended)
      ::kill(pid, SIGKILL); // in case it has not left our group yet
  }
};

ChildProcess::ChildProcess(ChildOptions options) : mImpl(std::make_unique<Impl>()) {
  if (options.argv.empty())
    throw Error("cannot start a child process", {"no program given"});
  // The path is resolved before fork, so the child needs no allocation or search.
  const std::string path = resolveProgram(options.argv[0]);
  std::vector<std::string> envStrings = environmentWith(options.env);
  // These pointers point into options.argv and envStrings, which live until the constructor
  // returns, well past fork.
  std::vector<char *> argv = pointersTo(options.argv);
  std::vector<char *> envp = pointersTo(envStrings);

  // The child's ends; ours are kept in mImpl.
  Fd childIn, childOut, childErr;
  if (options.noStandardHandles) {
    // With noStandardHandles no pipes or files are made; becomeChild closes descriptors 0, 1 and 2
    // instead.
    options.input = ChildOptions::Input::Inherit;
    options.stdoutTo = options.stderrTo = ChildOptions::Output::inherit();
  }
  if (options.input == ChildOptions::Input::Pipe)
    std::tie(childIn, mImpl->in) = makePipe();
  else if (options.input == ChildOptions::Input::Null)
    childIn = openFile("/dev/null", O_RDONLY);
  auto prepare = [](const ChildOptions::Output &to, Fd &child, Fd &ours) {
    switch (to.mode) {
    case ChildOptions::Output::Mode::Pipe:
      std::tie(ours, child) = makePipe();
      break;
    case ChildOptions::Output::Mode::File:
      child = openFile(to.path, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case ChildOptions::Output::Mode::Inherit:
      break;
    }
  };
  prepare(options.stdoutTo, childOut, mImpl->out);
  // When both streams name one path, a single descriptor serves both. Two separate O_TRUNC opens
  // would keep separate offsets and overwrite each other's output.
  const bool sharedFile = options.stdoutTo.mode == ChildOptions::Output::Mode::File &&
                          options.stderrTo.mode == ChildOptions::Output::Mode::File &&
                          options.stdoutTo.path == options.stderrTo.path;
  if (!sharedFile)
    prepare(options.stderrTo, childErr, mImpl->err);
  // The error pipe carries an exec failure back to the parent.
  auto [errorRead, errorWrite] = makePipe();

  const int streams[3] = {childIn.get(), childOut.get(),
                          sharedFile ? childOut.get() : childErr.get()};
  // The parent's pid is taken before fork so the child can tell whether it has been reparented.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0)
    throw systemError("cannot start " + path);
  if (pid == 0)
    becomeChild(parent, streams, options.noStandardHandles, errorWrite.get(), path.c_str(),
                options.workingDir.c_str(), argv.data(), envp.data());
  mImpl->pid = pid;
  ::setpgid(pid, pid); // both sides set it: whichever runs first wins the race
  // Our copy of the write end is closed, so the read below sees end of file once the child's copy
  // closes at execve or exit.
  errorWrite.reset();

  // The error pipe closes on a successful execve, or carries its errno.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(errorRead.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  // A full errno means the exec failed. The child is reaped, so no zombie is left, before the
  // error is thrown. Zero bytes means execve succeeded.
  if (n == sizeof error) {
    mImpl->reap(true);
    throw Error("cannot start " + path, {std::strerror(error)});
  }
}

ChildProcess::~ChildProcess() {
  // The pipes are closed first, then the group is killed and the child reaped. reap returns the
  // cached status if the child had already ended.
  mImpl->in.reset();
  mImpl->out.reset();
  mImpl->err.reset();
  mImpl->killGroup();
  mImpl->reap(true);
}

std::int64_t ChildProcess::pid() const {
  return mImpl->pid;
}

void *ChildProcess::nativeHandle() const {
  return nullptr;
}

bool ChildProcess::write(std::string_view bytes) {
  // Loops over partial writes and retries after interruptions. It stops once our end of the input
  // has been closed.
  while (!bytes.empty() && mImpl->in.valid()) {
    const ssize_t n = ::write(mImpl->in.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Returns true only when every byte was written. After closeInput, any non-empty write returns
  // false.
  return bytes.empty();
}

void ChildProcess::closeInput() {
  mImpl->in.reset();
}

void ChildProcess::closeOutput() {
  mImpl->out.reset();
}

bool ChildProcess::pump(std::chrono::milliseconds limit, const std::function<bool()> &done) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Ends once time is up or both pipes have closed, and re-checks done so output from the last
    // read counts.
    if (left.count() <= 0 || (!mImpl->out.valid() && !mImpl->err.valid()))
      return done();
    // Slices are capped at kSliceMs, so done is checked at least that often: 120 ms left gives
    // slices of 50, 50 and 20 ms.
    mImpl->readSlice(static_cast<int>(std::min<long long>(left.count(), kSliceMs)));
  }
  return true;
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Output is read while waiting, so a child blocked on a full pipe can go on and end.
  while (!mImpl->reap(false)) {
    if (Clock::now() >= deadline) {
      kill();
      return ExitStatus::timedOut();
    }
    if (mImpl->out.valid() || mImpl->err.valid())
      mImpl->readSlice(kSliceMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs / 5));
  }
  // After the end, reads continue until both pipes close or kDrainLimit passes. done is always
  // false, so only end of file or the time limit stops the reads.
  pump(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainLimit), [] { return false; });
  return *mImpl->ended;
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds limit) {
  // SIGTERM goes to the child alone, not to its group.
  if (!mImpl->ended)
    ::kill(mImpl->pid, SIGTERM);
  const ExitStatus status = wait(limit);
  // On a time-out, wait has already killed and reaped the child, so its real status is returned
  // instead of TimedOut.
  return status == ExitStatus::timedOut() ? *mImpl->ended : status;
}

std::optional<ExitStatus> ChildProcess::poll() {
  return mImpl->reap(false);
}

ExitStatus ChildProcess::kill() {
  mImpl->killGroup();
  // The reap blocks after SIGKILL, so ended is set by the time it is dereferenced.
  return *mImpl->reap(true);
}

const std::string &ChildProcess::out() const {
  return mImpl->outText;
}

const std::string &ChildProcess::err() const {
  return mImpl->errText;
}

std::filesystem::path thisProgram() {
  // The program's path is read through the Linux /proc link to the running executable.
  return std::filesystem::read_symlink("/proc/self/exe");
}

} // namespace tirn::testing
