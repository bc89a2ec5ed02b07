// The Windows build of tirn-viewer-boost under Wine: a GUI-subsystem program
// whose only answer is its exit code. Wine's gdi32 has no GPU scheduling
// functions, so a boost answers 4 and an unboost resets the CPU class and
// answers 4.
#include <tirn/testing/child_process.hpp>

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tirn::testing::besideThisProgram;
using tirn::testing::ChildProcess;
using tirn::testing::ExitStatus;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;

std::string targetPath() {
  return besideThisProgram("viewer_boost_target.exe").string();
}

ExitStatus runBoost(const std::vector<std::string> &args) {
  std::vector<std::string> argv{besideThisProgram("tirn-viewer-boost.exe").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return tirn::testing::run({argv}, kRunLimit).status;
}

// A live process to point the program at; it ends with the object.
struct Target {
  ChildProcess process{{targetPath()}};
  HANDLE handle() const { return static_cast<HANDLE>(process.nativeHandle()); }
  std::string pid() const { return std::to_string(process.pid()); }
};

TEST(ViewerBoostWine, IsAGuiSubsystemProgram) {
  std::ifstream exe(besideThisProgram("tirn-viewer-boost.exe"), std::ios::binary);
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
  const std::vector<std::string> cases[] = {
      {},
      {"boost"},
      {"boost", "abc"},
      {"Boost", target.pid()},
      {"unboost", "0"},
      {"lower", target.pid()},
  };
  for (const auto &args : cases)
    EXPECT_EQ(runBoost(args), ExitStatus::exited(5)) << ::testing::PrintToString(args);
}

TEST(ViewerBoostWine, ExitedProcessGivesTwo) {
  std::string pid;
  {
    ChildProcess gone({targetPath(), "exit"});
    pid = std::to_string(gone.pid());
    ASSERT_EQ(gone.wait(kRunLimit), ExitStatus::exited(0));
  } // our last handle is closed: the id names nothing now
  EXPECT_EQ(runBoost({"boost", pid}), ExitStatus::exited(2));
  EXPECT_EQ(runBoost({"unboost", pid}), ExitStatus::exited(2));
}

TEST(ViewerBoostWine, BoostWithoutGpuFunctionsGivesFourAndChangesNothing) {
  Target target;
  ASSERT_EQ(GetPriorityClass(target.handle()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(runBoost({"boost", target.pid()}), ExitStatus::exited(4));
  EXPECT_EQ(GetPriorityClass(target.handle()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));

  // A class someone else chose stays as it is, too.
  ASSERT_TRUE(SetPriorityClass(target.handle(), BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(runBoost({"boost-elevated", target.pid()}), ExitStatus::exited(4));
  EXPECT_EQ(GetPriorityClass(target.handle()), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
}

TEST(ViewerBoostWine, UnboostResetsTheCpuClassAndGivesFour) {
  Target target;
  ASSERT_TRUE(SetPriorityClass(target.handle(), HIGH_PRIORITY_CLASS));
  ASSERT_EQ(GetPriorityClass(target.handle()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(runBoost({"unboost", target.pid()}), ExitStatus::exited(4));
  EXPECT_EQ(GetPriorityClass(target.handle()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

} // namespace
