// The platform-independent half of ChildProcess: results, lines and runs.
#include "tirn/testing/child_process.hpp"

namespace tirn::testing {

std::ostream &operator<<(std::ostream &out, const ExitStatus &status) {
  switch (status.kind) {
  case ExitStatus::Kind::Exited:
    return out << "exit code " << status.value;
  case ExitStatus::Kind::Signaled:
    return out << "signal " << status.value;
  case ExitStatus::Kind::TimedOut:
    // TimedOut falls out of the switch to the final return, which also covers any kind value
    // outside the enum.
    break;
  }
  return out << "timed out (killed)";
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each '\n' ends a line, and text after the last newline is left out: "a\nb" gives {"a"}, and
  // "a\n\n" gives {"a", ""}.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    lines.emplace_back(text.substr(start, nl - start));
  return lines;
}

std::filesystem::path besideThisProgram(std::string_view name) {
  return thisProgram().parent_path() / name;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env)
    : ChildProcess(ChildOptions{std::move(argv), std::move(env)}) {}

std::vector<std::string> ChildProcess::errLines() const {
  return splitLines(err());
}

bool ChildProcess::hasErrLine(std::string_view line) const {
  // Only exact whole lines match, and a partial line still being written is not seen.
  for (const std::string &l : errLines())
    if (l == line)
      return true;
  return false;
}

RunResult run(ChildOptions options, std::chrono::milliseconds limit) {
  ChildProcess child(std::move(options));
  // Input is closed first, so a child that reads standard input gets end of file instead of
  // blocking until the limit.
  child.closeInput();
  RunResult result;
  result.status = child.wait(limit);
  result.out = child.out();
  result.err = child.err();
  return result;
}

} // namespace tirn::testing
