// tirnhud.exe started as tirnApp or a user would, on a system without the
// WebView2 runtime (Wine has none): in every mode start-up must fail the way
// a missing runtime fails, with the log lines, the exit code and the log file.
#include "hud_start_win.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/win/text.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tirn::testing::ChildOptions;
using tirn::testing::ExitStatus;

struct HudRun {
  ExitStatus status;
  std::string stderrText;
};

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs tirnhud.exe with `args` and extra environment entries; waits at most a
// minute. With `redirect`, standard output and error go into a file (as
// tirnApp starts it); without, the program gets no standard handles at all
// (as a user starts a GUI program).
HudRun runHud(const std::vector<std::string> &args, std::map<std::string, std::string> env,
              const fs::path &dir, bool redirect) {
  const fs::path errPath = dir / "stderr.txt";
  ChildOptions options;
  options.argv = {tirn::win::narrow(TIRNHUD_EXE)};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = tirnhud::testing::hudEnvironment(std::move(env));
  options.workingDir = dir.string();
  if (redirect) {
    options.input = ChildOptions::Input::Null;
    options.stdoutTo = options.stderrTo = ChildOptions::Output::file(errPath.string());
  } else {
    options.noStandardHandles = true;
  }
  const auto result = tirn::testing::run(std::move(options), 60s);
  return HudRun{result.status, readFile(errPath)};
}

// The subsystem field of the executable's PE header.
WORD peSubsystem(const fs::path &exe) {
  const std::string image = readFile(exe);
  if (image.size() < 0x40)
    return 0;
  DWORD peOffset = 0;
  std::memcpy(&peOffset, image.data() + 0x3C, sizeof peOffset);
  const std::size_t field =
      peOffset + 4 + sizeof(IMAGE_FILE_HEADER) + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem);
  if (image.size() < field + sizeof(WORD) || image.compare(peOffset, 4, std::string("PE\0\0", 4)))
    return 0;
  WORD subsystem = 0;
  std::memcpy(&subsystem, image.data() + field, sizeof subsystem);
  return subsystem;
}

struct Mode {
  const char *name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The lines a start without the runtime writes, in every mode.
const char *const kMissingRuntimeLines[] = {
    " [tirnhud] info tirnhud B2.6.51 starting (bench=",
    " [tirnhud] info webview2: creating hardened environment",
    " [tirnhud] warn webview2: hardened environment unavailable, falling back (",
    " [tirnhud] error tirnHUD could not start: could not create the HUD window / webview: the "
    "WebView2 runtime could not be started: ",
};

void expectMissingRuntimeFailure(const std::string &log) {
  for (const char *text : kMissingRuntimeLines)
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n--- log:\n" << log;
  // The loader beside the executable was found: the runtime is what is missing.
  EXPECT_EQ(log.find("WebView2Loader.dll could not be loaded"), std::string::npos) << log;
  // Nothing after the fatal line: the process ended there.
  ASSERT_TRUE(log.ends_with("\n")) << log;
  const auto last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_NE(last.find("tirnHUD could not start: "), std::string::npos) << last;
  EXPECT_EQ(log.find("overlay installed"), std::string::npos);
}

TEST(TirnhudStartupWin, IsAGuiProgramWithItsLoaderBesideIt) {
  const fs::path exe(TIRNHUD_EXE);
  EXPECT_EQ(peSubsystem(exe), IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_TRUE(fs::is_regular_file(exe.parent_path() / "WebView2Loader.dll"));
}

TEST(TirnhudStartupWin, EveryModeFailsTheWayAMissingRuntimeFails) {
  const Mode modes[] = {
      {"standalone", {}, {}},
      {"spawn",
       {},
       {{"TIRNHUD_MODE", "spawn"},
        {"TIRNHUD_PIPE", "\\\\.\\pipe\\tirn-none"},
        {"TIRNHUD_TOKEN", "t"},
        {"TIRNHUD_PROTOCOL", "1"}}},
      {"attach", {"--attach"}, {}},
      {"bench", {"--bench"}, {}},
      {"stage", {"--stage"}, {}},
  };
  for (const auto &mode : modes) {
    SCOPED_TRACE(mode.name);
    const fs::path dir = fs::temp_directory_path() / (std::string("tirnhud-start-") + mode.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path logPath = dir / "hud.log";
    std::vector<std::string> args = mode.args;
    args.insert(args.end(), {"--log", logPath.string()});
    HudRun run = runHud(args, mode.env, dir, true);
    EXPECT_EQ(run.status, ExitStatus::exited(1));
    const std::string log = readFile(logPath);
    expectMissingRuntimeFailure(log);
    // Standard error carries the same lines as the file.
    for (const char *text : kMissingRuntimeLines)
      EXPECT_NE(run.stderrText.find(text), std::string::npos) << text;
  }
}

// Started as a user starts a GUI program (no standard handles), with the log
// asked for by the environment: the default log beside the executable.
TEST(TirnhudStartupWin, UserStartLogsBesideTheExecutable) {
  const fs::path dir = fs::temp_directory_path() / "tirnhud-start-user";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path defaultLog = fs::path(TIRNHUD_EXE).parent_path() / "tirnhud-bench.log";
  fs::remove(defaultLog);
  HudRun run = runHud({"--bench"}, {{"TIRNHUD_LOG", " True "}}, dir, false);
  EXPECT_EQ(run.status, ExitStatus::exited(1));
  const std::string log = readFile(defaultLog);
  fs::remove(defaultLog);
  expectMissingRuntimeFailure(log);
  EXPECT_NE(log.find("writing this log to "), std::string::npos) << log;
}

} // namespace
