// tirnhud.exe started as tirnApp or a user would, on a system without the
// WebView2 runtime (Wine has none): in every mode start-up must fail the way
// a missing runtime fails, with the log lines, the exit code and the log file.
#include <tirn/testing/child_process.hpp>
#include <tirn/win/text.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct HudRun {
  DWORD exitCode = 0;
  std::string stderrText;
};

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our environment's variables of the modes, each marked for removal.
std::map<std::string, std::string> withoutModeVariables() {
  std::map<std::string, std::string> env;
  wchar_t *current = GetEnvironmentStringsW();
  for (wchar_t *p = current; *p; p += wcslen(p) + 1) {
    const std::string entry = tirn::win::narrow(p);
    if (entry.rfind("TIRNHUD_", 0) == 0 || entry.rfind("WEBVIEW2_", 0) == 0)
      env[entry.substr(0, entry.find('='))] = "";
  }
  FreeEnvironmentStringsW(current);
  return env;
}

// Runs tirnhud.exe with `args` and extra environment entries, standard
// output and error into a file; waits at most a minute.
HudRun runHud(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
              const fs::path &dir) {
  const fs::path errPath = dir / "stderr.txt";
  tirn::testing::ChildOptions options{{tirn::win::narrow(TIRNHUD_EXE)}, withoutModeVariables()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  for (const auto &[name, value] : env)
    options.env[name] = value;
  options.input = tirn::testing::ChildOptions::Input::Inherit;
  options.stdoutTo = options.stderrTo = tirn::testing::ChildOptions::Output::file(errPath.string());
  options.workingDir = dir.string();
  tirn::testing::ChildProcess hud(std::move(options));
  const tirn::testing::ExitStatus status = hud.wait(std::chrono::seconds(60));
  HudRun run;
  if (status == tirn::testing::ExitStatus::timedOut())
    ADD_FAILURE() << "tirnhud.exe did not end within a minute";
  else
    run.exitCode = static_cast<DWORD>(status.value);
  run.stderrText = readFile(errPath);
  return run;
}

struct Mode {
  const char *name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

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
    HudRun run = runHud(args, mode.env, dir);
    EXPECT_EQ(run.exitCode, 1u);
    const std::string log = readFile(logPath);
    for (const std::string &text : {
             std::string(" [tirnhud] info tirnhud "),
             std::string(" [tirnhud] info webview2: creating hardened environment"),
             std::string(
                 " [tirnhud] warn webview2: hardened environment unavailable, falling back ("),
             std::string(" [tirnhud] error tirnHUD could not start: could not create the HUD "
                         "window / webview: "),
         }) {
      EXPECT_NE(log.find(text), std::string::npos) << text << "\n--- log:\n" << log;
      EXPECT_NE(run.stderrText.find(text), std::string::npos) << text;
    }
    // Nothing after the fatal line: the process ended there.
    EXPECT_TRUE(log.ends_with("\n"));
    auto last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(last.find("tirnHUD could not start: "), std::string::npos) << last;
    EXPECT_EQ(log.find("overlay installed"), std::string::npos);
  }
}

} // namespace
