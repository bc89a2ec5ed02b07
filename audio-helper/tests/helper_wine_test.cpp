// The Windows build of tirn-audio-helper under Wine, run as tirnApp runs it:
// a child process with pipes on its standard streams.
#include <tirn/loopback/format.hpp>
#include <tirn/loopback/win_support.hpp>

#include <tirn/testing/child_process.hpp>

#include <gtest/gtest.h>
#include <ksmedia.h>

#include <sstream>
#include <string>
#include <vector>

namespace tirn::audio {
namespace {

const std::string kTag = "[tirn-audio] ";
constexpr auto kRunLimit = std::chrono::seconds(60);

struct HelperRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string err;
  size_t outBytes = 0;
  std::vector<std::string> lines() const { return tirn::testing::splitLines(err); }
};

// Runs the helper with `args` (separated by spaces). When it reports
// "Capture started", standard input is closed (tirnApp's way to stop it);
// every wait is bounded.
HelperRun runHelper(const std::string &args) {
  std::vector<std::string> argv{tirn::testing::besideThisProgram("tirn-audio-helper.exe").string()};
  std::istringstream words(args);
  for (std::string word; words >> word;)
    argv.push_back(word);
  tirn::testing::ChildProcess helper(argv);
  helper.pump(kRunLimit, [&] {
    return helper.poll().has_value() ||
           helper.err().find(kTag + "Capture started\n") != std::string::npos;
  });
  helper.closeInput();
  const tirn::testing::ExitStatus status = helper.wait(kRunLimit);
  HelperRun run;
  if (status == tirn::testing::ExitStatus::timedOut())
    ADD_FAILURE() << "the helper did not end";
  else
    run.exitCode = static_cast<DWORD>(status.value);
  run.err = helper.err();
  run.outBytes = helper.out().size();
  return run;
}

const std::string kUsageLine = "Usage: tirn-audio-helper [--exclude-pid <PID> | --include-hwnd "
                               "<HWND>] [--sample-rate <rate>] [--channels <n>]\n";

TEST(AudioHelperWine, UsageErrors) {
  const std::string cases[] = {"", "--exclude-pid", "--include-hwnd x",
                               "--sample-rate 44100 --channels 1", "--exclude-pid -5"};
  for (const std::string &args : cases) {
    const HelperRun run = runHelper(args);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.err, kUsageLine);
    EXPECT_EQ(run.outBytes, 0u);
  }
}

TEST(AudioHelperWine, WindowHandleZeroHasNoOwner) {
  const HelperRun run = runHelper("--include-hwnd 0 --exclude-pid 1234");
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.err, kTag + "Failed to get PID from HWND 0\n");
}

// Wine 8 has no process-loopback device: activating one ends in
// ERROR_FILE_NOT_FOUND, so set-up stops at the loopback client, the helper
// says so in one line and exits 1 without writing any sample. (Windows 10
// 2004 and later activate it: "Capture started", PCM on standard output and
// "Stopping" once standard input closes; the check kit runs that on a real
// machine.)
const std::string kWineRefusal = kTag + "Loopback client failed: File not found. (0x80070002)";

void expectWineRefusesProcessLoopback(const HelperRun &run,
                                      const std::vector<std::string> &settingsLines) {
  std::vector<std::string> expected = settingsLines;
  expected.push_back(kWineRefusal);
  EXPECT_EQ(run.lines(), expected) << run.err;
  EXPECT_EQ(run.exitCode, 1u) << run.err;
  EXPECT_EQ(run.outBytes, 0u);
}

TEST(AudioHelperWine, ExcludeModeStopsAtTheLoopbackClient) {
  const HelperRun run = runHelper("--include-hwnd abc --exclude-pid 1234 --sample-rate x");
  expectWineRefusesProcessLoopback(run, {kTag + "pid=1234 include=false rate=48000 ch=2"});
}

TEST(AudioHelperWine, WindowModeResolvesTheOwner) {
  // A window of this very process.
  HWND window = CreateWindowExW(0, L"STATIC", L"tirn test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const long long hwnd = static_cast<long long>(reinterpret_cast<intptr_t>(window));
  const std::string pid = std::to_string(GetCurrentProcessId());
  const HelperRun run = runHelper("--include-hwnd " + std::to_string(hwnd) + " --channels 1");
  DestroyWindow(window);
  expectWineRefusesProcessLoopback(
      run, {kTag + "Window mode: HWND " + std::to_string(hwnd) + " -> PID " + pid,
            kTag + "pid=" + pid + " include=true rate=48000 ch=1"});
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
