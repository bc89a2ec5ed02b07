// What only POSIX children do: end by a signal, and start process groups.
#include "tirn/testing/child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace tirn::testing {
namespace {

using namespace std::chrono_literals;

// This bounds each wait; a passing test returns well before it.
constexpr auto kPatience = 60s;

// A process that has ended is gone, or a zombie waiting for its reaper.
bool ended(std::int64_t pid) {
  // The state field comes after the last ')', because the command name in parentheses may itself
  // contain ')' or spaces. "Z" marks a zombie, and a missing file gives empty text, which counts
  // as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

TEST(ChildProcessPosix, SignalsAreReportedApartFromExitCodes) {
  for (int signal : {SIGTERM, SIGKILL, SIGSEGV}) {
    // $$ is the shell itself, so the shell dies by the signal instead of exiting with a code.
    const RunResult r =
        run({{"/bin/sh", "-c", "kill -" + std::to_string(signal) + " $$"}}, kPatience);
    EXPECT_EQ(r.status, ExitStatus::signaled(signal));
  }
  EXPECT_EQ(run({{"/bin/sh", "-c", "exit 3"}}, kPatience).status, ExitStatus::exited(3));
}

TEST(ChildProcessPosix, KillEndsWhatTheChildStarted) {
  ChildProcess parent({besideThisProgram(TIRN_TEST_CHILD).string(), "spawn-hang"});
  ASSERT_TRUE(parent.pump(kPatience, [&] { return parent.out().find('\n') != std::string::npos; }))
      << parent.err();
  // The child prints the grandchild's pid as its first line.
  const std::int64_t grandchild = std::stoll(parent.out());
  ASSERT_FALSE(ended(grandchild));
  // The kill must also reach the grandchild, which the loop below checks.
  EXPECT_EQ(parent.kill(), ExitStatus::signaled(SIGKILL));
  bool gone = false;
  // It tries 500 times at 20 ms each.
  for (int i = 0; i < 500 && !gone; ++i) { // bounded: 10 s
    gone = ended(grandchild);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "grandchild " << grandchild << " still runs";
}

TEST(ChildProcessPosix, StopAsksFirstAndKillsWhenIgnored) {
  // One that cleans up on the request, one that ignores it.
  ChildProcess polite(
      {"/bin/sh", "-c", "trap 'echo cleaned; exit 7' TERM; echo up; while :; do sleep 0.05; done"});
  ASSERT_TRUE(polite.pump(kPatience, [&] { return polite.out() == "up\n"; }));
  // The polite child's trap prints and exits 7, so stop must let it act on the request before any
  // kill.
  EXPECT_EQ(polite.stop(kPatience), ExitStatus::exited(7));
  EXPECT_EQ(polite.out(), "up\ncleaned\n");

  ChildProcess deaf({"/bin/sh", "-c", "trap '' TERM; echo up; while :; do sleep 0.05; done"});
  ASSERT_TRUE(deaf.pump(kPatience, [&] { return deaf.out() == "up\n"; }));
  // With a 300 ms grace and TERM ignored, stop falls back to SIGKILL.
  EXPECT_EQ(deaf.stop(300ms), ExitStatus::signaled(SIGKILL));
}

TEST(ChildProcessPosix, EnvironmentChangesReplaceAndRemove) {
  ChildOptions options{{"/bin/sh", "-c", "echo \"${HOME-unset} ${PATH}\""}};
  // An empty value unsets HOME, so ${HOME-unset} expands to its default.
  options.env = {{"HOME", ""}, {"PATH", "/usr/bin:/bin:/tirn-test"}};
  const RunResult r = run(options, kPatience);
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  EXPECT_EQ(r.out, "unset /usr/bin:/bin:/tirn-test\n");
}

TEST(ChildProcessPosix, StandardErrorIsKeptApart) {
  const RunResult r = run({{"/bin/sh", "-c", "echo out; echo err >&2; echo more >&2"}}, kPatience);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\nmore\n");
}

} // namespace
} // namespace tirn::testing
