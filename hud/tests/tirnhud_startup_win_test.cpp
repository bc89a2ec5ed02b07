// tirnhud.exe started as tirnApp or a user would, on a system without the
// WebView2 runtime (Wine has none): in every mode start-up must fail the way
// a missing runtime fails, with the log lines, the exit code and the log file.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  DWORD exitCode = 0;
  std::string stderrText;
};

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs tirnhud.exe with `args` and extra environment entries, standard error
// into a file; waits at most a minute.
Run runHud(const std::wstring &args, const std::vector<std::wstring> &env, const fs::path &dir) {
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
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = err;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  Run run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), dir.c_str(), &si, &pi)) {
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

struct Mode {
  const char *name;
  std::wstring args;
  std::vector<std::wstring> env;
};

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
    Run run = runHud(mode.args + L" --log \"" + logPath.wstring() + L"\"", mode.env, dir);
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
