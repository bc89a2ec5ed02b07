// The daemon's end on Windows (run under Wine): with a thread still busy,
// the process ends with its exit code and its last record, and without the
// detach code of the DLLs it loaded; the C runtime's own _Exit, for
// contrast, runs that code beside the cut-off thread.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tirn/testing/child_process.hpp"

namespace {

using tirn::testing::ExitStatus;

constexpr auto kRunLimit = std::chrono::seconds(120); // Wine on a loaded machine
constexpr const char *kRecord = "{\"event\":\"stopped\",\"reason\":\"stdin\"}\n";

tirn::testing::RunResult runProbe(const std::string &mode, int code) {
  tirn::testing::ChildOptions options;
  options.argv = {tirn::testing::besideThisProgram("tirncap_exit_probe.exe").string(), mode,
                  std::to_string(code)};
  options.input = tirn::testing::ChildOptions::Input::Null;
  return tirn::testing::run(options, kRunLimit);
}

TEST(ProcessExit, EndsWithItsCodeAndRecordWithoutDetachCode) {
  for (int code : {0, 1, 2}) {
    SCOPED_TRACE(code);
    const auto result = runProbe("end", code);
    EXPECT_EQ(result.status, ExitStatus::exited(code)) << result.err;
    EXPECT_EQ(result.out, kRecord);
  }
}

TEST(ProcessExit, RuntimeExitRunsDetachCodeUnderTheBusyThread) {
  // What the test above rules out does happen with ExitProcess, so its
  // marker is seen when that code runs.
  const auto result = runProbe("crt-exit", 0);
  EXPECT_EQ(result.out, std::string(kRecord) + "detach\n");
}

} // namespace
