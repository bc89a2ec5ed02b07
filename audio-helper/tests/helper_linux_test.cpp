// The Linux build of tirn-audio-helper as tirnApp runs it: a child process
// with pipes, against a private PulseAudio server (null sink as default
// sink) and, for window targets, a private Xvfb.
#include <tirn/error.hpp>
#include <tirn/testing/child_process.hpp>
#include <tirn/testing/pulse_server.hpp>
#include <tirn/testing/xvfb.hpp>

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace tirn::audio {
namespace {

using tirn::testing::ChildProcess;
using tirn::testing::ExitStatus;
using tirn::testing::PulseServer;
using namespace std::chrono_literals;

const std::string kTag = "[tirn-audio] ";
constexpr auto kStepLimit = 20s;

class AudioHelperLinux : public ::testing::Test {
protected:
  // A private PulseAudio server for the whole suite.
  static void SetUpTestSuite() {
    try {
      sPulse = new PulseServer();
    } catch (const tirn::Error &e) {
      sPulseError = e.chain();
    }
  }
  static void TearDownTestSuite() {
    delete sPulse;
    sPulse = nullptr;
  }
  void SetUp() override { ASSERT_NE(sPulse, nullptr) << sPulseError; }

  // The variables a client needs, and no display unless a test adds one.
  static std::map<std::string, std::string> clientEnv() {
    std::map<std::string, std::string> env = sPulse->clientEnv();
    env["DISPLAY"] = "";
    return env;
  }

  static std::unique_ptr<ChildProcess> helper(const std::vector<std::string> &args,
                                              std::map<std::string, std::string> extraEnv = {}) {
    std::vector<std::string> argv{TIRN_AUDIO_HELPER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = clientEnv();
    for (auto &[k, v] : extraEnv)
      env[k] = v;
    return std::make_unique<ChildProcess>(argv, env);
  }

  static bool waitForLine(ChildProcess &child, const std::string &line) {
    return child.pump(kStepLimit, [&] { return child.hasErrLine(line); });
  }

  // Closes standard input and expects the orderly stop.
  static void expectStopOnInputClosed(ChildProcess &child) {
    child.closeInput();
    EXPECT_EQ(child.wait(kStepLimit), ExitStatus::exited(0)) << child.err();
    ASSERT_FALSE(child.errLines().empty());
    EXPECT_EQ(child.errLines().back(), kTag + "Stopping");
  }

  static inline PulseServer *sPulse = nullptr;
  static inline std::string sPulseError;
};

TEST_F(AudioHelperLinux, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"--exclude-pid"},
                                                       {"--sample-rate", "44100"},
                                                       {"--include-hwnd", "x"},
                                                       {"--exclude-pid", "-3"}};
  for (const auto &args : cases) {
    auto child = helper(args);
    EXPECT_EQ(child->wait(kStepLimit), ExitStatus::exited(1)) << ::testing::PrintToString(args);
    EXPECT_EQ(child->err(), "Usage: tirn-audio-helper [--exclude-pid <PID> | --include-hwnd "
                            "<HWND>] [--sample-rate <rate>] [--channels <n>]\n");
    EXPECT_TRUE(child->out().empty());
  }
}

TEST_F(AudioHelperLinux, SetupFailuresExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string lastLine;
  };
  const Case cases[] = {
      {{"--include-hwnd", "0"}, {}, kTag + "Failed to get PID from HWND 0"},
      {{"--include-hwnd", "-66", "--exclude-pid", "5"},
       {},
       kTag + "Failed to get PID from HWND -66"},
      {{"--exclude-pid", "5", "--channels", "0"}, {}, kTag + "Init failed: Invalid argument"},
      {{"--exclude-pid", "5", "--sample-rate", "0"}, {}, kTag + "Init failed: Invalid argument"},
      {{"--exclude-pid", "5", "--channels", "70000"},
       {},
       kTag + "Init failed: a wave format cannot describe 70000 channels at 48000 Hz"},
      {{"--exclude-pid", "5"},
       {{"PULSE_SERVER", "unix:/nonexistent/tirn-test/native"}},
       kTag + "Loopback client failed: Connection refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto child = helper(c.args, c.env);
    EXPECT_EQ(child->wait(kStepLimit), ExitStatus::exited(1));
    ASSERT_FALSE(child->errLines().empty());
    EXPECT_EQ(child->errLines().back(), c.lastLine);
    EXPECT_FALSE(child->hasErrLine(kTag + "Capture started"));
    EXPECT_TRUE(child->out().empty());
  }
}

// An unusable window value falls through to the excluded process, rate and
// channels fall back to their defaults, and closing standard input stops
// the capture.
TEST_F(AudioHelperLinux, StopsWhenInputCloses) {
  auto child = helper({"--include-hwnd", "abc", "--exclude-pid", "1234", "--sample-rate", "x"});
  ASSERT_TRUE(waitForLine(*child, kTag + "Capture started")) << child->err();
  const std::vector<std::string> lines = child->errLines();
  ASSERT_EQ(lines.size(), 3u) << child->err();
  EXPECT_EQ(lines[0], kTag + "pid=1234 include=false rate=48000 ch=2");
  // The one note that the target cannot be honoured, before the start.
  EXPECT_EQ(lines[1], kTag + "Per-process capture is not available on this system: excluding the "
                             "process tree of PID 1234 is not possible, capturing all system audio "
                             "from tirn_null.monitor");
  expectStopOnInputClosed(*child);
  EXPECT_EQ(child->out().size() % 8, 0u);
}

TEST_F(AudioHelperLinux, BrokenPipeStopsInOrder) {
  auto child = helper({"--exclude-pid", "1"});
  ASSERT_TRUE(waitForLine(*child, kTag + "Capture started")) << child->err();
  // The null sink's monitor delivers (silent) audio all the time, so the
  // next write meets the closed pipe.
  child->closeOutput();
  EXPECT_EQ(child->wait(kStepLimit), ExitStatus::exited(0)) << child->err();
  const std::vector<std::string> lines = child->errLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kTag + "Stdout closed (broken pipe)");
  EXPECT_EQ(lines.back(), kTag + "Stopping");
}

struct ToneCase {
  uint32_t rate;
  uint32_t channels;
};

// Plays a 1 kHz tone at half scale into the null sink and finds it in the
// helper's PCM: level, frequency and whole frames.
class AudioHelperTone : public AudioHelperLinux, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(AudioHelperTone, CarriesAPlayedTone) {
  const ToneCase tc = GetParam();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tirn-tone-" + std::to_string(getpid()) + "-" + std::to_string(tc.rate));
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "tone.wav").string();
  ChildProcess sox({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", wav,
                    "synth", "1.5", "sine", "1000", "vol", "0.5"},
                   {});
  ASSERT_EQ(sox.wait(kStepLimit), ExitStatus::exited(0)) << sox.err();

  auto child = helper({"--exclude-pid", "1", "--sample-rate", std::to_string(tc.rate), "--channels",
                       std::to_string(tc.channels)});
  ASSERT_TRUE(waitForLine(*child, kTag + "Capture started")) << child->err();
  ChildProcess player({"paplay", wav}, clientEnv());
  // Keep reading the helper's output while the tone plays, as tirnApp does.
  std::optional<ExitStatus> played;
  for (int i = 0; i < 400 && !played; ++i) {
    child->pump(50ms, [] { return false; });
    played = player.poll();
  }
  ASSERT_EQ(played, ExitStatus::exited(0)) << "paplay did not finish";
  // Let the tail of the tone come through, then stop.
  const size_t frameBytes = tc.channels * 4;
  const size_t after = child->out().size() + tc.rate * frameBytes / 4;
  child->pump(kStepLimit, [&] { return child->out().size() >= after; });
  expectStopOnInputClosed(*child);
  std::filesystem::remove_all(dir);

  const std::string &pcm = child->out();
  ASSERT_EQ(pcm.size() % frameBytes, 0u);
  const size_t frames = pcm.size() / frameBytes;
  auto sample = [&](size_t frame, size_t ch) {
    float v;
    std::memcpy(&v, pcm.data() + frame * frameBytes + ch * 4, 4);
    return v;
  };
  // Blocks of 10 ms; a block is measured when it and both neighbours carry
  // the tone, so the tone's edges (and any gap a busy machine causes in
  // playback) stay out of the figures.
  const size_t block = tc.rate / 100;
  const size_t blocks = frames / block;
  std::vector<bool> loud(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    double sum = 0;
    for (size_t i = b * block; i < (b + 1) * block; ++i)
      sum += double(sample(i, 0)) * sample(i, 0);
    loud[b] = std::sqrt(sum / double(block)) > 0.2;
  }
  std::vector<size_t> measured;
  for (size_t b = 1; b + 1 < blocks; ++b)
    if (loud[b - 1] && loud[b] && loud[b + 1])
      measured.push_back(b);
  // Most of the 1.5 s tone is there.
  std::string pattern;
  for (size_t b = 0; b < blocks; ++b)
    pattern += loud[b] ? '#' : '.';
  ASSERT_GT(measured.size(), 50u) << "tone found in " << measured.size() << " blocks: " << pattern;
  for (size_t ch = 0; ch < tc.channels; ++ch) {
    float peak = 0;
    size_t rising = 0;
    for (size_t b : measured)
      for (size_t i = b * block; i < (b + 1) * block; ++i) {
        peak = std::max(peak, std::fabs(sample(i, ch)));
        // Each upward zero crossing counts in the block of its later sample.
        if (sample(i - 1, ch) < 0 && sample(i, ch) >= 0)
          ++rising;
      }
    const double hz = double(rising) * tc.rate / double(measured.size() * block);
    EXPECT_NEAR(peak, 0.5, 0.05) << "channel " << ch;
    EXPECT_NEAR(hz, 1000.0, 15.0) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioHelperTone,
                         ::testing::Values(ToneCase{48000, 2}, ToneCase{44100, 1}),
                         [](const auto &row) {
                           return std::to_string(row.param.rate) + "Hz_" +
                                  std::to_string(row.param.channels) + "ch";
                         });

TEST_F(AudioHelperLinux, WindowTargetsResolveThroughX11) {
  // A private X server for window targets.
  tirn::testing::Xvfb xvfb;
  Display *dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window owned = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
  const Window anonymous = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
  const unsigned long ownerPid = static_cast<unsigned long>(getpid());
  XChangeProperty(dpy, owned, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(&ownerPid), 1);
  XSync(dpy, False);
  const std::map<std::string, std::string> withDisplay{{"DISPLAY", xvfb.display()}};

  // A window with its owner recorded: include mode with that process.
  {
    const std::string hwnd = std::to_string(owned);
    auto child = helper({"--include-hwnd", hwnd}, withDisplay);
    ASSERT_TRUE(waitForLine(*child, kTag + "Capture started")) << child->err();
    const auto lines = child->errLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], kTag + "Window mode: HWND " + hwnd + " -> PID " + std::to_string(ownerPid));
    EXPECT_EQ(lines[1], kTag + "pid=" + std::to_string(ownerPid) + " include=true rate=48000 ch=2");
    EXPECT_NE(lines[2].find("including the process tree of PID " + std::to_string(ownerPid)),
              std::string::npos);
    expectStopOnInputClosed(*child);
  }
  // No owner recorded, no such window, or no display at all.
  const std::pair<std::string, std::map<std::string, std::string>> failures[] = {
      {std::to_string(anonymous), withDisplay},
      {std::to_string(0x1FFFFFF0), withDisplay},
      {std::to_string(owned), {}},
  };
  for (const auto &[hwnd, env] : failures) {
    auto child = helper({"--include-hwnd", hwnd}, env);
    EXPECT_EQ(child->wait(kStepLimit), ExitStatus::exited(1));
    EXPECT_EQ(child->err(), kTag + "Failed to get PID from HWND " + hwnd + "\n");
  }
  XCloseDisplay(dpy);
}

} // namespace
} // namespace tirn::audio
