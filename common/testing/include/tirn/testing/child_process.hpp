// A program run as a child process for a test: arguments and environment of
// the test's choice, pipes on its standard streams, bounded waits, and an
// end that takes everything the child started with it (its process group on
// POSIX, a job object on Windows).
//
// Threading: one object is used from one thread at a time. Nothing here
// runs a thread of its own; output is read while the caller waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirn::testing {

// How a child ended, or that it did not end in time.
struct ExitStatus {
  enum class Kind {
    Exited,   // returned or called exit: `value` is its exit code
    Signaled, // ended by a signal (POSIX): `value` is the signal number
    TimedOut, // outlived the wait; it has been killed since
  };
  Kind kind = Kind::TimedOut;
  int value = 0;

  static ExitStatus exited(int code) { return {Kind::Exited, code}; }
  static ExitStatus signaled(int signal) { return {Kind::Signaled, signal}; }
  static ExitStatus timedOut() { return {Kind::TimedOut, 0}; }

  bool operator==(const ExitStatus &) const = default;
  friend std::ostream &operator<<(std::ostream &out, const ExitStatus &status);
};

struct ChildOptions {
  // argv[0] is the program: a path, or a name looked up on PATH.
  std::vector<std::string> argv;
  // Changes to this process's environment: a value replaces the variable,
  // an empty value removes it.
  std::map<std::string, std::string> env;
  // Standard input: a pipe this object writes, at its end from the start,
  // or shared with this process.
  enum class Input { Pipe, Null, Inherit };
  Input input = Input::Pipe;
  // Where standard output and standard error go: collected through a pipe,
  // shared with this process, or written to a file (created or truncated).
  struct Output {
    enum class Mode { Pipe, Inherit, File };
    Mode mode = Mode::Pipe;
    std::string path;
    static Output pipe() { return {}; }
    static Output inherit() { return {Mode::Inherit, {}}; }
    static Output file(std::string path) { return {Mode::File, std::move(path)}; }
  };
  // Both written to the same file when both name the same path.
  Output stdoutTo;
  Output stderrTo;
  // The child's working folder; empty: this process's.
  std::string workingDir;
  // No standard streams at all, which is what a program started from the
  // desktop gets (no console, no inherited handles; on POSIX descriptors 0,
  // 1 and 2 closed). `input`, `stdoutTo` and `stderrTo` are then not used.
  bool noStandardHandles = false;
};

class ChildProcess {
public:
  // Starts the child; throws tirn::Error when it cannot be started (no such
  // program, no pipes).
  explicit ChildProcess(ChildOptions options);
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  // Kills the child and everything it started when it is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // The child's process id.
  std::int64_t pid() const;
  // The Windows process handle (HANDLE), owned by this object; null on POSIX.
  void *nativeHandle() const;

  // Writes to the child's standard input; false once it cannot be written.
  bool write(std::string_view bytes);
  // Closes our end of the child's standard input (end of file for it).
  void closeInput();
  // Stops reading standard output: the child sees a broken pipe when it
  // writes there afterwards.
  void closeOutput();

  // Reads both output streams until `done` holds, both reach end of file,
  // or `limit` passes. Answers `done()`.
  bool pump(std::chrono::milliseconds limit, const std::function<bool()> &done);
  // Reads the output streams until the child ends or `limit` passes; kills
  // the child (and its group) on time-out. The output written before the
  // end is collected.
  ExitStatus wait(std::chrono::milliseconds limit);
  // How the child ended, without waiting; nullopt while it runs. Its output
  // is left unread.
  std::optional<ExitStatus> poll();
  // Kills the child and everything it started, and reaps it.
  ExitStatus kill();
  // Asks the child to end (SIGTERM on POSIX, so it can clean up; Windows
  // has no such request and kills it), reading its output meanwhile; kills
  // it after `limit`.
  ExitStatus stop(std::chrono::milliseconds limit);

  // Collected so far.
  const std::string &out() const;
  const std::string &err() const;
  // Complete lines of standard error so far.
  std::vector<std::string> errLines() const;
  bool hasErrLine(std::string_view line) const;

  class Impl;

private:
  std::unique_ptr<Impl> mImpl;
};

// What a finished run produced.
struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a child to its end, killing it after `limit`.
RunResult run(ChildOptions options, std::chrono::milliseconds limit = std::chrono::seconds(60));

// This test program's own path, and a file in its folder (where CMake puts
// the programs a test starts).
std::filesystem::path thisProgram();
std::filesystem::path besideThisProgram(std::string_view name);

// Complete lines of `text` (a last line without its newline is left out).
std::vector<std::string> splitLines(std::string_view text);

} // namespace tirn::testing
