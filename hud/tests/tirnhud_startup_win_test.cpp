// tirnhud.exe started as tirnApp or a user would, on a system without the
// WebView2 runtime (Wine has none): in every mode start-up must fail the way
// a missing runtime fails, with the log lines, the exit code and the log file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Runs tirnhud.exe with `args` and extra environment entries; waits at most a
// minute. With `redirect`, standard output and error go into a file (as
// tirnApp starts it); without, the program gets no standard handles at all
// (as a user starts a GUI program).
HudRun runHud(const std::wstring &args, const std::vector<std::wstring> &env, const fs::path &dir,
              bool redirect) {
  const fs::path errPath = dir / "stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(err, INVALID_HANDLE_VALUE);
  // The environment block: ours without the variables the modes use, plus `env`.
  std::wstring block;
  wchar_t *current = GetEnvironmentStringsW();
  for (wchar_t *p = current; *p; p += wcslen(p) + 1) {
    std::wstring entry(p);
    if (entry.rfind(L"TIRNHUD_", 0) != 0 && entry.rfind(L"WEBVIEW2_", 0) != 0)
      block += entry + L'\0';
  }
  FreeEnvironmentStringsW(current);
  for (const auto &e : env)
    block += e + L'\0';
  block += L'\0';

  std::wstring command = L"\"" + std::wstring(TIRNHUD_EXE) + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (redirect) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = err;
    si.hStdError = err;
  }
  PROCESS_INFORMATION pi{};
  HudRun run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, redirect ? TRUE : FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), dir.c_str(), &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    CloseHandle(err);
    return run;
  }
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 99);
    ADD_FAILURE() << "tirnhud.exe did not end within a minute";
  }
  GetExitCodeProcess(pi.hProcess, &run.exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(err);
  run.stderrText = readFile(errPath);
  return run;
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
  std::wstring args;
  std::vector<std::wstring> env;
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
      {"standalone", L"", {}},
      {"spawn",
       L"",
       {L"TIRNHUD_MODE=spawn", L"TIRNHUD_PIPE=\\\\.\\pipe\\tirn-none", L"TIRNHUD_TOKEN=t",
        L"TIRNHUD_PROTOCOL=1"}},
      {"attach", L"--attach", {}},
      {"bench", L"--bench", {}},
      {"stage", L"--stage", {}},
  };
  for (const auto &mode : modes) {
    SCOPED_TRACE(mode.name);
    const fs::path dir = fs::temp_directory_path() / (std::string("tirnhud-start-") + mode.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path logPath = dir / "hud.log";
    HudRun run = runHud(mode.args + L" --log \"" + logPath.wstring() + L"\"", mode.env, dir, true);
    EXPECT_EQ(run.exitCode, 1u);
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
  HudRun run = runHud(L"--bench", {L"TIRNHUD_LOG= True "}, dir, false);
  EXPECT_EQ(run.exitCode, 1u);
  const std::string log = readFile(defaultLog);
  fs::remove(defaultLog);
  expectMissingRuntimeFailure(log);
  EXPECT_NE(log.find("writing this log to "), std::string::npos) << log;
}

} // namespace
