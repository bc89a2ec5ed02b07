// The Windows build of tirn-audio-helper under Wine, run as tirnApp runs it:
// a child process with pipes on its standard streams.
#include "capture_format.hpp"
#include "win_support.hpp"

#include <gtest/gtest.h>
#include <ksmedia.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tirn::audio {
namespace {

const std::string kTag = "[tirn-audio] ";
constexpr DWORD kRunLimitMs = 60000;

std::wstring helperPath() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"tirn-audio-helper.exe";
}

// Reads a pipe to its end on a thread of its own.
class PipeReader {
public:
  explicit PipeReader(HANDLE pipe)
      : mPipe(pipe), mThread([this] {
          char chunk[4096];
          DWORD n = 0;
          while (ReadFile(mPipe, chunk, sizeof chunk, &n, nullptr) && n > 0)
            text.append(chunk, n);
        }) {}
  ~PipeReader() {
    if (mThread.joinable())
      mThread.join();
    CloseHandle(mPipe);
  }
  void finish() { mThread.join(); }
  std::string text;

private:
  HANDLE mPipe;
  std::thread mThread;
};

struct HelperRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string err;
  size_t outBytes = 0;
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1)
      result.push_back(err.substr(start, nl - start));
    return result;
  }
};

// Runs the helper. When it reports "Capture started", standard input is
// closed (tirnApp's way to stop it); every wait is bounded.
HelperRun runHelper(const std::wstring &args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  HelperRun run;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
      !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  const std::wstring exe = helperPath();
  std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
  }
  PipeReader out(outRead), err(errRead);
  // Stop the capture once it runs: poll the collected text, bounded.
  bool inputOpen = true;
  for (int i = 0; i < 600; ++i) {
    if (WaitForSingleObject(info.hProcess, 100) == WAIT_OBJECT_0)
      break;
    if (inputOpen && err.text.find(kTag + "Capture started\n") != std::string::npos) {
      CloseHandle(inWrite);
      inputOpen = false;
    }
  }
  if (inputOpen)
    CloseHandle(inWrite);
  if (WaitForSingleObject(info.hProcess, kRunLimitMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the helper did not end";
    TerminateProcess(info.hProcess, 99);
    WaitForSingleObject(info.hProcess, kRunLimitMs);
  }
  GetExitCodeProcess(info.hProcess, &run.exitCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  out.finish();
  err.finish();
  run.err = err.text;
  run.outBytes = out.text.size();
  return run;
}

const std::string kUsageLine = "Usage: tirn-audio-helper [--exclude-pid <PID> | --include-hwnd "
                               "<HWND>] [--sample-rate <rate>] [--channels <n>]\n";

TEST(AudioHelperWine, UsageErrors) {
  const std::wstring cases[] = {L"", L"--exclude-pid", L"--include-hwnd x",
                                L"--sample-rate 44100 --channels 1", L"--exclude-pid -5"};
  for (const std::wstring &args : cases) {
    const HelperRun run = runHelper(args);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.err, kUsageLine);
    EXPECT_EQ(run.outBytes, 0u);
  }
}

TEST(AudioHelperWine, WindowHandleZeroHasNoOwner) {
  const HelperRun run = runHelper(L"--include-hwnd 0 --exclude-pid 1234");
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.err, kTag + "Failed to get PID from HWND 0\n");
}

// Setup runs up to whatever Wine answers for process loopback: either a
// running capture that stops when standard input closes, or one setup
// failure line and exit code 1.
void expectCaptureOrSetupFailure(const HelperRun &run, size_t settingsLine) {
  const std::vector<std::string> lines = run.lines();
  ASSERT_GT(lines.size(), settingsLine) << run.err;
  if (run.exitCode == 0) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), kTag + "Capture started"), lines.end());
    EXPECT_EQ(lines.back(), kTag + "Stopping");
    return;
  }
  EXPECT_EQ(run.exitCode, 1u) << run.err;
  EXPECT_EQ(lines.size(), settingsLine + 2) << run.err;
  const std::string &failure = lines.back();
  const char *prefixes[] = {
      "COM init failed: ",     "Loopback client failed: ", "Init failed: ",
      "Event handle failed: ", "Capture client failed: ",  "Start stream failed: "};
  bool known = false;
  for (const char *prefix : prefixes)
    known = known || (failure.rfind(kTag + prefix, 0) == 0 &&
                      failure.size() > kTag.size() + std::strlen(prefix));
  EXPECT_TRUE(known) << failure;
  EXPECT_EQ(run.outBytes, 0u);
}

TEST(AudioHelperWine, ExcludeModeSetsUpOrReportsTheFailingStep) {
  const HelperRun run = runHelper(L"--include-hwnd abc --exclude-pid 1234 --sample-rate x");
  ASSERT_FALSE(run.lines().empty()) << run.err;
  EXPECT_EQ(run.lines()[0], kTag + "pid=1234 include=false rate=48000 ch=2");
  expectCaptureOrSetupFailure(run, 0);
  std::printf("Wine answers: %s", run.err.c_str());
}

TEST(AudioHelperWine, WindowModeResolvesTheOwner) {
  // A window of this very process.
  HWND window = CreateWindowExW(0, L"STATIC", L"tirn test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const long long hwnd = static_cast<long long>(reinterpret_cast<intptr_t>(window));
  const std::string pid = std::to_string(GetCurrentProcessId());
  const HelperRun run = runHelper(L"--include-hwnd " + std::to_wstring(hwnd) + L" --channels 1");
  DestroyWindow(window);
  const std::vector<std::string> lines = run.lines();
  ASSERT_GE(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0], kTag + "Window mode: HWND " + std::to_string(hwnd) + " -> PID " + pid);
  EXPECT_EQ(lines[1], kTag + "pid=" + pid + " include=true rate=48000 ch=1");
  expectCaptureOrSetupFailure(run, 1);
}

// The portable format turned into the structure the engine takes.
TEST(AudioHelperWine, WaveFormatMatchesTheSystemStructure) {
  std::string why;
  const auto format = makeWaveFormat(48000, 1, why);
  ASSERT_TRUE(format.has_value());
  const WAVEFORMATEXTENSIBLE wave = win::toExtensible(*format);
  EXPECT_EQ(wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(wave.Format.cbSize, sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX));
  EXPECT_EQ(wave.Format.nBlockAlign, 4);
  EXPECT_EQ(wave.Format.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(wave.dwChannelMask, static_cast<DWORD>(SPEAKER_FRONT_LEFT));
  const GUID ieeeFloat = {STATIC_KSDATAFORMAT_SUBTYPE_IEEE_FLOAT};
  EXPECT_TRUE(IsEqualGUID(wave.SubFormat, ieeeFloat));
}

} // namespace
} // namespace tirn::audio
