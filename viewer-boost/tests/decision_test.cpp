// The viewer boost's decisions against a scripted platform: each row gives
// what the system answers and expects the exit code and the exact sequence
// of calls (so a rollback, a reset or an untouched CPU class is visible).
#include "boost.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirn::boost {
namespace {

// Any negative status is a failure; kStatusPrivilegeNotHeld from the core is the one that leads to
// a relaunch, or to exit code 3 under boost-elevated, in the rows below.
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusAccessDenied = static_cast<int32_t>(0xC0000022u);
constexpr int32_t kStatusInvalidParameter = static_cast<int32_t>(0xC000000Du);

// The defaults describe a system where every call succeeds and the read-back matches, so each row
// edits only what it tests.
struct Script {
  bool opens = true;
  bool hasSet = true;
  bool hasGet = true;
  int32_t setStatus = kStatusSuccess;
  int32_t getStatus = kStatusSuccess;
  // The class a read-back reports; -2 means "whatever was set last".
  int32_t readBack = -2;
  bool hasOwnPath = true;
  // Reported for the relaunch; consulted only when the core decides to elevate.
  ElevatedRun elevated{ElevatedRun::Outcome::Finished, 0};
};

using Log = std::vector<std::string>;

class ScriptedTarget final : public TargetProcess {
public:
  explicit ScriptedTarget(Log &log) : mLog(log) {}
  // Logging the destruction shows when the core releases the target, for instance before the
  // relaunch in the elevation rows.
  ~ScriptedTarget() override { mLog.push_back("close"); }
  void setCpuClass(CpuClass cpuClass) override {
    mLog.push_back(cpuClass == CpuClass::High ? "cpu high" : "cpu normal");
  }
  void setPowerThrottling(const PowerThrottling &s) override {
    mLog.push_back("throttling " + std::to_string(s.version) + "/" + std::to_string(s.controlMask) +
                   "/" + std::to_string(s.stateMask));
  }

private:
  Log &mLog;
};

class ScriptedGpu final : public GpuScheduling {
public:
  ScriptedGpu(const Script &script, Log &log) : mScript(script), mLog(log) {}
  int32_t setClass(TargetProcess &, int32_t gpuClass) override {
    mLog.push_back("gpu set " + std::to_string(gpuClass));
    mLastSet = gpuClass;
    return mScript.setStatus;
  }
  bool canGetClass() const override { return mScript.hasGet; }
  int32_t getClass(TargetProcess &, int32_t &gpuClass) override {
    mLog.push_back("gpu get");
    // The core must pass -1 in, so a value left by an earlier call can never pass for a read-back.
    EXPECT_EQ(gpuClass, -1) << "the read-back must start from an impossible class";
    // On failure the out value is overwritten with a real class, so the core has to decide by the
    // status and not by the value.
    if (mScript.getStatus == kStatusSuccess)
      gpuClass = mScript.readBack == -2 ? mLastSet : mScript.readBack;
    else
      gpuClass = kGpuClassRealtime; // junk a failing call may leave behind
    return mScript.getStatus;
  }

private:
  // Refers to the platform's own copy of the script, so the platform must outlive every
  // ScriptedGpu it hands out.
  const Script &mScript;
  Log &mLog;
  // Stays -1 until the first set, so a read-back before any set reports -1.
  int32_t mLastSet = -1;
};

class ScriptedPlatform final : public BoostPlatform {
public:
  explicit ScriptedPlatform(Script script) : mScript(script) {}
  // Public so the test can compare it with the expected calls after runViewerBoost returns.
  Log log;

  std::unique_ptr<TargetProcess> openProcess(uint32_t pid) override {
    // Logged before the result, so a failed open still shows as the only call.
    log.push_back("open " + std::to_string(pid));
    if (!mScript.opens)
      return nullptr;
    return std::make_unique<ScriptedTarget>(log);
  }
  void enableIncreaseBasePriorityPrivilege() override { log.push_back("privilege"); }
  std::unique_ptr<GpuScheduling> findGpuScheduling() override {
    if (!mScript.hasSet)
      return nullptr;
    return std::make_unique<ScriptedGpu>(mScript, log);
  }
  std::optional<std::filesystem::path> ownExecutablePath() override {
    if (!mScript.hasOwnPath)
      return std::nullopt;
    // A fixed name keeps the elevate line in the expected calls predictable.
    return std::filesystem::path("viewer-boost");
  }
  ElevatedRun runElevated(const std::filesystem::path &program,
                          const std::string &parameters) override {
    log.push_back("elevate " + program.string() + " " + parameters);
    return mScript.elevated;
  }

private:
  Script mScript;
};

// One case: arguments, scripted answers, the expected exit code and the expected log in order.
struct Row {
  const char *name;
  std::vector<std::string> args;
  Script script;
  int exitCode;
  Log calls;
};

// Version 1 with control mask 5 and state mask 0; the reset keeps version 1 with both masks 0.
const std::string kBoostThrottling = "throttling 1/5/0";
const std::string kResetThrottling = "throttling 1/0/0";

// Starts from the defaults and applies one edit; the captureless lambdas in the rows convert to
// this function pointer.
Script with(void (*edit)(Script &)) {
  Script s;
  edit(s);
  return s;
}

std::vector<Row> rows() {
  using O = ElevatedRun::Outcome;
  // Usage errors give 5 with no call at all; a boost enables the privilege before the GPU set
  // while an unboost never does; the CPU class and throttling follow only a confirmed boost, yet
  // an unboost resets them whatever the GPU answered.
  return {
      {"usage_no_arguments", {}, {}, 5, {}},
      {"usage_verb_only", {"boost"}, {}, 5, {}},
      {"usage_pid_not_a_number", {"boost", "abc"}, {}, 5, {}},
      {"usage_pid_zero", {"unboost", "0"}, {}, 5, {}},
      {"usage_verb_case_matters", {"Boost", "42"}, {}, 5, {}},
      {"usage_unknown_verb", {"raise", "42"}, {}, 5, {}},
      {"pid_parsed_like_the_runtime",
       {"unboost", "  +42abc", "ignored"},
       {},
       0,
       {"open 42", "gpu set 2", "gpu get", "cpu normal", kResetThrottling, "close"}},
      {"open_fails", {"boost", "42"}, with([](Script &s) { s.opens = false; }), 2, {"open 42"}},
      {"unboost_open_fails",
       {"unboost", "42"},
       with([](Script &s) { s.opens = false; }),
       2,
       {"open 42"}},
      {"boost_done",
       {"boost", "42"},
       {},
       0,
       {"open 42", "privilege", "gpu set 5", "gpu get", "cpu high", kBoostThrottling, "close"}},
      {"boost_elevated_done",
       {"boost-elevated", "42"},
       {},
       0,
       {"open 42", "privilege", "gpu set 5", "gpu get", "cpu high", kBoostThrottling, "close"}},
      {"unboost_done",
       {"unboost", "42"},
       {},
       0,
       {"open 42", "gpu set 2", "gpu get", "cpu normal", kResetThrottling, "close"}},
      {"boost_functions_missing",
       {"boost", "42"},
       with([](Script &s) { s.hasSet = false; }),
       4,
       {"open 42", "privilege", "close"}},
      {"unboost_functions_missing",
       {"unboost", "42"},
       with([](Script &s) { s.hasSet = false; }),
       4,
       {"open 42", "cpu normal", kResetThrottling, "close"}},
      {"boost_read_back_differs",
       {"boost", "42"},
       with([](Script &s) { s.readBack = kGpuClassNormal; }),
       4,
       {"open 42", "privilege", "gpu set 5", "gpu get", "gpu set 2", "close"}},
      {"boost_read_back_fails",
       {"boost", "42"},
       with([](Script &s) { s.getStatus = kStatusInvalidParameter; }),
       4,
       {"open 42", "privilege", "gpu set 5", "gpu get", "gpu set 2", "close"}},
      {"boost_get_missing_rolls_back",
       {"boost", "42"},
       with([](Script &s) { s.hasGet = false; }),
       4,
       {"open 42", "privilege", "gpu set 5", "gpu set 2", "close"}},
      {"unboost_read_back_differs",
       {"unboost", "42"},
       with([](Script &s) { s.readBack = kGpuClassRealtime; }),
       4,
       {"open 42", "gpu set 2", "gpu get", "cpu normal", kResetThrottling, "close"}},
      {"boost_set_fails",
       {"boost", "42"},
       with([](Script &s) { s.setStatus = kStatusAccessDenied; }),
       4,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close"}},
      {"unboost_set_fails",
       {"unboost", "42"},
       with([](Script &s) { s.setStatus = kStatusAccessDenied; }),
       4,
       {"open 42", "gpu set 2", "gpu get", "cpu normal", kResetThrottling, "close"}},
      {"unboost_privilege_refused",
       {"unboost", "42"},
       with([](Script &s) { s.setStatus = kStatusPrivilegeNotHeld; }),
       4,
       {"open 42", "gpu set 2", "gpu get", "cpu normal", kResetThrottling, "close"}},
      {"boost_elevated_privilege_still_missing",
       {"boost-elevated", "42"},
       with([](Script &s) { s.setStatus = kStatusPrivilegeNotHeld; }),
       3,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close"}},
      {"boost_relaunches_and_answers_its_code",
       {"boost", "42"},
       with([](Script &s) {
         // The privilege-missing status on a plain boost: the target is closed, then the program
         // relaunches itself as boost-elevated with the parsed pid and answers the elevated
         // instance's exit code.
         s.setStatus = kStatusPrivilegeNotHeld;
         s.elevated = {O::Finished, 0};
       }),
       0,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close",
        "elevate viewer-boost boost-elevated 42"}},
      {"boost_relaunch_passes_other_codes",
       {"boost", "4294967295"},
       with([](Script &s) {
         // 4294967295 is above the parser's range and clamps to 2147483647, which both the open
         // and the relaunch parameters carry.
         s.setStatus = kStatusPrivilegeNotHeld;
         s.elevated = {O::Finished, 4};
       }),
       4,
       {"open 2147483647", "privilege", "gpu set 5", "gpu get", "close",
        "elevate viewer-boost boost-elevated 2147483647"}},
      {"elevation_declined",
       {"boost", "42"},
       with([](Script &s) {
         // A declined consent prompt gives 10.
         s.setStatus = kStatusPrivilegeNotHeld;
         s.elevated = {O::Declined, 0};
       }),
       10,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close",
        "elevate viewer-boost boost-elevated 42"}},
      {"elevation_launch_fails",
       {"boost", "42"},
       with([](Script &s) {
         // A failed launch, a missing process handle and an unreadable exit code all give 11.
         s.setStatus = kStatusPrivilegeNotHeld;
         s.elevated = {O::LaunchFailed, 0};
       }),
       11,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close",
        "elevate viewer-boost boost-elevated 42"}},
      {"elevation_without_process_handle",
       {"boost", "42"},
       with([](Script &s) {
         s.setStatus = kStatusPrivilegeNotHeld;
         s.elevated = {O::NoProcess, 0};
       }),
       11,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close",
        "elevate viewer-boost boost-elevated 42"}},
      {"elevated_exit_code_unreadable",
       {"boost", "42"},
       with([](Script &s) {
         s.setStatus = kStatusPrivilegeNotHeld;
         s.elevated = {O::ExitCodeUnreadable, 0};
       }),
       11,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close",
        "elevate viewer-boost boost-elevated 42"}},
      {"own_path_unavailable",
       {"boost", "42"},
       with([](Script &s) {
         // Without its own path the program cannot relaunch: no elevate call, and 11.
         s.setStatus = kStatusPrivilegeNotHeld;
         s.hasOwnPath = false;
       }),
       11,
       {"open 42", "privilege", "gpu set 5", "gpu get", "close"}},
  };
}

class Decisions : public testing::TestWithParam<Row> {};

// A fresh platform per row, so the log holds only this row's calls.
TEST_P(Decisions, ExitCodeAndCalls) {
  const Row &row = GetParam();
  ScriptedPlatform platform(row.script);
  EXPECT_EQ(runViewerBoost(row.args, platform), row.exitCode);
  EXPECT_EQ(platform.log, row.calls);
}

// Each row's name becomes the test name, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(ViewerBoost, Decisions, testing::ValuesIn(rows()),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(ParseProcessId, MatchesTheRuntimeConversion) {
  struct Case {
    const char *text;
    uint32_t pid;
  };
  // Leading blanks and a sign are accepted and parsing stops at the first non-digit, so 0x10 gives
  // 0; -1 wraps to 0xFFFFFFFF, and values past the 32-bit signed range clamp to 2147483647 or,
  // below it, to -2147483648 read as 0x80000000.
  const Case cases[] = {
      {"1234", 1234},
      {"  \t1234", 1234},
      {"+77", 77},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-1", 0xFFFFFFFFu},
      {"2147483647", 2147483647u},
      {"99999999999", 2147483647u},
      {"-99999999999", 0x80000000u},
      {"- 5", 0},
      {"0x10", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parseProcessId(c.text), c.pid) << '"' << c.text << '"';
}

} // namespace
} // namespace tirn::boost
