// The Windows layer's own calls under Wine, where the whole program cannot
// reach them: Wine's gdi32 has no GPU scheduling functions, so no boost is
// ever refused for privilege and nothing is relaunched.
#include "platform.hpp"

#include <tirn/testing/child_process.hpp>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace tirn::boost {
namespace {

using tirn::testing::besideThisProgram;

// The elevated relaunch: ShellExecuteExW "runas", a wait without limit and
// the instance's exit code (Wine starts it without a consent prompt). A
// failing launch is left out: the shell shows its error box, which waits for
// a person.
TEST(ViewerBoostWindowsLayer, ElevatedRunAnswersTheInstancesExitCode) {
  auto platform = makeBoostPlatform();
  const std::filesystem::path target = besideThisProgram("viewer_boost_target.exe");
  for (uint32_t code : {0u, 4u, 7u}) {
    const ElevatedRun run = platform->runElevated(target, "exit " + std::to_string(code));
    EXPECT_EQ(run.outcome, ElevatedRun::Outcome::Finished);
    EXPECT_EQ(run.exitCode, code);
  }
}

TEST(ViewerBoostWindowsLayer, OwnExecutablePathIsThisProgram) {
  auto platform = makeBoostPlatform();
  const auto self = platform->ownExecutablePath();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(
      std::filesystem::equivalent(*self, besideThisProgram("viewer_boost_platform_wine.exe")));
}

// An ended process stays openable while a handle to it exists; it is no
// target any more.
TEST(ViewerBoostWindowsLayer, EndedProcessIsNotOpenedWhileHandlesRemain) {
  auto platform = makeBoostPlatform();
  tirn::testing::ChildProcess live({besideThisProgram("viewer_boost_target.exe").string()});
  const auto pid = static_cast<DWORD>(live.pid());
  EXPECT_NE(platform->openProcess(pid), nullptr);
  live.kill();
  // The child's handle, still held, keeps the process object alive.
  HANDLE still = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  EXPECT_NE(still, nullptr) << "the ended process is not held open here";
  EXPECT_EQ(platform->openProcess(pid), nullptr);
  if (still)
    CloseHandle(still);
}

TEST(ViewerBoostWindowsLayer, NoGpuSchedulingFunctionsUnderWine) {
  auto platform = makeBoostPlatform();
  EXPECT_EQ(platform->findGpuScheduling(), nullptr);
}

} // namespace
} // namespace tirn::boost
