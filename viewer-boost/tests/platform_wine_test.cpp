// The Windows layer's own calls under Wine, where the whole program cannot
// reach them: Wine's gdi32 has no GPU scheduling functions, so no boost is
// ever refused for privilege and nothing is relaunched.
#include "platform.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace tirn::boost {
namespace {

constexpr DWORD kRunLimitMs = 60000;

std::filesystem::path besideMe(const wchar_t *file) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / file;
}

PROCESS_INFORMATION startTarget(const std::wstring &args) {
  const std::wstring exe = besideMe(L"viewer_boost_target.exe").wstring();
  std::wstring line = L"\"" + exe + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
  return info;
}

// The elevated relaunch: ShellExecuteExW "runas", a wait without limit and
// the instance's exit code (Wine starts it without a consent prompt). A
// failing launch is left out: the shell shows its error box, which waits for
// a person.
TEST(ViewerBoostWindowsLayer, ElevatedRunAnswersTheInstancesExitCode) {
  auto platform = makeBoostPlatform();
  const std::filesystem::path target = besideMe(L"viewer_boost_target.exe");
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
  EXPECT_TRUE(std::filesystem::equivalent(*self, besideMe(L"viewer_boost_platform_wine.exe")));
}

// An ended process stays openable while a handle to it exists; it is no
// target any more.
TEST(ViewerBoostWindowsLayer, EndedProcessIsNotOpenedWhileHandlesRemain) {
  auto platform = makeBoostPlatform();
  PROCESS_INFORMATION live = startTarget(L"");
  ASSERT_NE(live.hProcess, nullptr);
  EXPECT_NE(platform->openProcess(live.dwProcessId), nullptr);
  TerminateProcess(live.hProcess, 0);
  ASSERT_EQ(WaitForSingleObject(live.hProcess, kRunLimitMs), WAIT_OBJECT_0);
  // Our handle keeps the process object alive.
  HANDLE still = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, live.dwProcessId);
  EXPECT_NE(still, nullptr) << "the ended process is not held open here";
  EXPECT_EQ(platform->openProcess(live.dwProcessId), nullptr);
  if (still)
    CloseHandle(still);
  CloseHandle(live.hThread);
  CloseHandle(live.hProcess);
}

TEST(ViewerBoostWindowsLayer, NoGpuSchedulingFunctionsUnderWine) {
  auto platform = makeBoostPlatform();
  EXPECT_EQ(platform->findGpuScheduling(), nullptr);
}

} // namespace
} // namespace tirn::boost
