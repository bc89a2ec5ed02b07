// The Windows build of tirn-viewer-boost under Wine: a GUI-subsystem program
// whose only answer is its exit code. Wine's gdi32 has no GPU scheduling
// functions, so a boost answers 4 and an unboost resets the CPU class and
// answers 4.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kRunLimitMs = 60000;

std::wstring besideMe(const wchar_t *file) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// Starts `exe` with `args`; the caller owns the returned process handle.
PROCESS_INFORMATION start(const std::wstring &exe, const std::wstring &args) {
  std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
  return info;
}

DWORD waitForExit(PROCESS_INFORMATION &info) {
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(info.hProcess, kRunLimitMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(info.hProcess, &code);
  else
    TerminateProcess(info.hProcess, 99);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

DWORD runBoost(const std::wstring &args) {
  PROCESS_INFORMATION info = start(besideMe(L"tirn-viewer-boost.exe"), args);
  if (!info.hProcess)
    return 0xFFFFFFFF;
  return waitForExit(info);
}

struct Target {
  PROCESS_INFORMATION info = start(besideMe(L"viewer_boost_target.exe"), L"");
  ~Target() {
    if (info.hProcess) {
      TerminateProcess(info.hProcess, 0);
      WaitForSingleObject(info.hProcess, kRunLimitMs);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
  }
  std::wstring pid() const { return std::to_wstring(info.dwProcessId); }
};

TEST(ViewerBoostWine, IsAGuiSubsystemProgram) {
  std::ifstream exe(std::filesystem::path(besideMe(L"tirn-viewer-boost.exe")), std::ios::binary);
  ASSERT_TRUE(exe.good());
  IMAGE_DOS_HEADER dos{};
  exe.read(reinterpret_cast<char *>(&dos), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt{};
  exe.seekg(dos.e_lfanew);
  exe.read(reinterpret_cast<char *>(&nt), sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(ViewerBoostWine, UsageAndVerbErrorsGiveFive) {
  Target target;
  ASSERT_NE(target.info.hProcess, nullptr);
  const std::wstring cases[] = {
      L"", L"boost", L"boost abc", L"Boost " + target.pid(), L"unboost 0", L"lower " + target.pid(),
  };
  for (const std::wstring &args : cases)
    EXPECT_EQ(runBoost(args), 5u) << "arguments: " << std::string(args.begin(), args.end());
}

TEST(ViewerBoostWine, ExitedProcessGivesTwo) {
  PROCESS_INFORMATION gone = start(besideMe(L"viewer_boost_target.exe"), L"exit");
  ASSERT_NE(gone.hProcess, nullptr);
  const DWORD pid = gone.dwProcessId;
  ASSERT_EQ(waitForExit(gone), 0u); // closes our last handle: the id names nothing now
  EXPECT_EQ(runBoost(L"boost " + std::to_wstring(pid)), 2u);
  EXPECT_EQ(runBoost(L"unboost " + std::to_wstring(pid)), 2u);
}

TEST(ViewerBoostWine, BoostWithoutGpuFunctionsGivesFourAndChangesNothing) {
  Target target;
  ASSERT_NE(target.info.hProcess, nullptr);
  ASSERT_EQ(GetPriorityClass(target.info.hProcess), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(runBoost(L"boost " + target.pid()), 4u);
  EXPECT_EQ(GetPriorityClass(target.info.hProcess), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));

  // A class someone else chose stays as it is, too.
  ASSERT_TRUE(SetPriorityClass(target.info.hProcess, BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(runBoost(L"boost-elevated " + target.pid()), 4u);
  EXPECT_EQ(GetPriorityClass(target.info.hProcess),
            static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
}

TEST(ViewerBoostWine, UnboostResetsTheCpuClassAndGivesFour) {
  Target target;
  ASSERT_NE(target.info.hProcess, nullptr);
  ASSERT_TRUE(SetPriorityClass(target.info.hProcess, HIGH_PRIORITY_CLASS));
  ASSERT_EQ(GetPriorityClass(target.info.hProcess), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(runBoost(L"unboost " + target.pid()), 4u);
  EXPECT_EQ(GetPriorityClass(target.info.hProcess), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

} // namespace
