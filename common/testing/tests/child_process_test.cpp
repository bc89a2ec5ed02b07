// ChildProcess against a real child program, on every platform (the Windows
// build runs this under Wine).
#include "tirn/testing/child_process.hpp"
#include "tirn/testing/temp_dir.hpp"

#include <tirn/error.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tirn::testing {
namespace {

using namespace std::chrono_literals;

// Generous for a loaded machine; only a failing test waits this long.
constexpr auto kPatience = 60s;

// The test child lives beside this test program, and its first argument selects a behaviour.
std::string child() {
  return besideThisProgram(TIRN_TEST_CHILD).string();
}

// Lines of a child's output; Windows consoles end lines with "\r\n".
std::vector<std::string> linesOf(std::string text) {
  // This removes every '\r' in the text, not only those at line ends.
  std::erase(text, '\r');
  return splitLines(text);
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  // The cases cover spaces, embedded quotes, backslashes before a quote and at the end, and an
  // empty argument that must still arrive as an argument of its own.
  const std::vector<std::string> cases[] = {
      {"plain"},
      {"with space", "two  spaces"},
      {"quote\"inside", "\"quoted\""},
      {"back\\slash", "trailing\\", "trailing space\\ ", "\\\"mixed\\\\\""},
      {"", "empty before"},
  };
  for (const auto &args : cases) {
    // In "args" mode the child prints each argument on its own line, and those lines must equal
    // what was sent.
    ChildOptions options{{child(), "args"}};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const RunResult r = run(options, kPatience);
    EXPECT_EQ(r.status, ExitStatus::exited(0));
    EXPECT_EQ(linesOf(r.out), args);
  }
}

TEST(ChildProcess, ExitCodesAreReported) {
  // Every code is at most 255, so each fits a POSIX exit status.
  for (int code : {0, 1, 5, 127, 255}) {
    const RunResult r = run({{child(), "exit", std::to_string(code)}}, kPatience);
    EXPECT_EQ(r.status, ExitStatus::exited(code));
  }
}

TEST(ChildProcess, EnvironmentGetsTheChanges) {
  ChildOptions options{{child(), "env", "TIRN_TEST_SET", "TIRN_TEST_NEVER_SET"}};
  // The empty value asks for removal, and the child prints "<unset>" for a variable it does not
  // find.
  options.env = {{"TIRN_TEST_SET", "value with spaces"}, {"TIRN_TEST_NEVER_SET", ""}};
  const RunResult r = run(options, kPatience);
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"value with spaces", "<unset>"}));
}

TEST(ChildProcess, InputReachesTheChildAndBothStreamsComeBack) {
  ChildProcess echo({child(), "echo"});
  ASSERT_TRUE(echo.write("first\nsecond\n"));
  // Closing input gives the echo child end of file; without it, wait would run into the timeout.
  echo.closeInput();
  EXPECT_EQ(echo.wait(kPatience), ExitStatus::exited(0));
  EXPECT_EQ(linesOf(echo.out()), (std::vector<std::string>{"first", "second"}));
  // The child writes "done" to standard error; the "\r" form allows for a Windows line end.
  EXPECT_TRUE(echo.hasErrLine("done") || echo.hasErrLine("done\r")) << echo.err();
}

TEST(ChildProcess, NullInputIsAtItsEnd) {
  // With null input the child sees end of input at once and echoes nothing.
  const RunResult r = run({{child(), "echo"}, {}, ChildOptions::Input::Null}, kPatience);
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  EXPECT_EQ(r.out, "");
}

std::string readAll(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ChildProcess, OutputGoesToFilesWhenAsked) {
  const TempDir dir("tirn-child-output");
  const std::string out = (dir.path() / "out.txt").string();
  const std::string err = (dir.path() / "err.txt").string();
  struct Case {
    std::string stdoutPath, stderrPath;
    std::vector<std::string> inStdout, inStderr;
  };
  // One file for both streams holds both, in the order they were written.
  const Case cases[] = {
      {out, err, {"to out"}, {"done"}},
      {out, out, {"to out", "done"}, {"to out", "done"}},
  };
  for (const Case &c : cases) {
    ChildOptions options{{child(), "echo"}};
    // When both paths are the same, both streams go to one file.
    options.stdoutTo = ChildOptions::Output::file(c.stdoutPath);
    options.stderrTo = ChildOptions::Output::file(c.stderrPath);
    ChildProcess echo(std::move(options));
    echo.write("to out\n");
    echo.closeInput();
    EXPECT_EQ(echo.wait(kPatience), ExitStatus::exited(0));
    // Neither stream is piped, so nothing comes back through out() or err().
    EXPECT_EQ(echo.out() + echo.err(), "");
    EXPECT_EQ(linesOf(readAll(c.stdoutPath)), c.inStdout);
    EXPECT_EQ(linesOf(readAll(c.stderrPath)), c.inStderr);
  }
}

TEST(ChildProcess, StartsWithoutStandardHandlesWhenAsked) {
  const TempDir dir("tirn-child-streams");
  const std::string report = (dir.path() / "streams.txt").string();
  struct Case {
    bool noStandardHandles;
    const char *streams;
  };
  const Case cases[] = {
      {false, "in:open out:open err:open"},
      {true, "in:none out:none err:none"},
  };
  for (const Case &c : cases) {
    // The child reports which standard streams it has open into a file, since without handles it
    // could not print them.
    ChildOptions options{{child(), "streams", report}};
    options.noStandardHandles = c.noStandardHandles;
    const RunResult r = run(options, kPatience);
    EXPECT_EQ(r.status, ExitStatus::exited(0));
    EXPECT_EQ(linesOf(readAll(report)), std::vector<std::string>{c.streams});
  }
}

TEST(ChildProcess, RunsInTheWorkingFolderGiven) {
  const TempDir dir("tirn-child-cwd");
  ChildOptions options{{child(), "cwd"}};
  options.workingDir = dir.path().string();
  const RunResult r = run(options, kPatience);
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  ASSERT_EQ(linesOf(r.out).size(), 1u) << r.out;
  // equivalent compares the filesystem entries themselves, so two different spellings of the same
  // folder still match.
  EXPECT_TRUE(std::filesystem::equivalent(linesOf(r.out)[0], dir.path())) << r.out;
}

TEST(ChildProcess, TimeOutKillsAHungChild) {
  ChildProcess hung({child(), "hang"});
  // A wait that runs out kills the child and reports timedOut instead of the kill's status.
  EXPECT_EQ(hung.wait(300ms), ExitStatus::timedOut());
  // Killed and reaped: it has an ending now, without any further wait.
  EXPECT_TRUE(hung.poll().has_value());
}

TEST(ChildProcess, PollAnswersWhileRunningAndAfterTheEnd) {
  ChildProcess hung({child(), "hang"});
  EXPECT_FALSE(hung.poll().has_value());
  const ExitStatus killed = hung.kill();
  // A killed child must not look like a clean exit on either platform.
  EXPECT_NE(killed, ExitStatus::exited(0));
  EXPECT_EQ(hung.poll(), killed);
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
  // Both a path that does not exist and a bare name not found on the search path throw from the
  // constructor.
  EXPECT_THROW(ChildProcess({(besideThisProgram("no-such-program")).string()}), tirn::Error);
  EXPECT_THROW(ChildProcess({"tirn-no-such-program-on-path"}), tirn::Error);
}

} // namespace
} // namespace tirn::testing
