// tirn-audio-helper on the kit's tone processes: with --include-hwnd of the
// 440 Hz process's window its PCM must carry 440 Hz and not the 880 Hz that
// the other kit process plays at the same time.
#include "check.hpp"
#include "children.hpp"
#include "tone.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/utf8_path.hpp>

#include <cstring>

namespace tirn::check {
namespace {

using namespace std::chrono_literals;
using tirn::testing::ChildOptions;
using tirn::testing::ChildProcess;
using tirn::testing::ExitStatus;

// These two values tell the helper its format on the command line, and they are also how its raw
// output is read back below, so they must stay in step.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr auto kListen = 3s;           // PCM gathered
// At 48 kHz stereo, 0.5 s is 24000 frames, which is 48000 float samples dropped from the front.
constexpr double kSettleSeconds = 0.5; // the start of the stream is left out

// Keeps the last standard-error line that holds "failed" or "Failed", so the latest failure wins;
// it is empty when there is none.
std::string helperReason(const std::string &err) {
  std::string reason;
  for (const auto &line : tirn::testing::splitLines(err))
    if (line.find("failed") != std::string::npos || line.find("Failed") != std::string::npos)
      reason = line;
  return reason;
}

// Turns a 0–1 fraction into a percent with one decimal, e.g. 0.4321 becomes "43.2%".
std::string share(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", value * 100);
  return text;
}

} // namespace

void runAudioHelper(const Context &context, CheckResult &result) {
  auto tones = startTonePair(context, result);
  if (!tones)
    return;
  const ToneChild &low = tones->low;
  // From here every early return reports Fail unless a branch sets another status.
  result.status = Status::Fail;

  ChildOptions options;
  options.argv = {tirn::utf8Of(context.program("tirn-audio-helper.exe")),
                  "--include-hwnd",
                  low.hwnd,
                  "--sample-rate",
                  std::to_string(kRate),
                  "--channels",
                  std::to_string(kChannels)};
  ChildProcess helper(std::move(options));
  // The stop predicate never fires, so output is gathered for the whole budget unless the helper
  // exits sooner.
  helper.pump(context.budget(kListen), [] { return false; });
  // A status already here means the helper ended by itself; otherwise closing its input asks it to
  // stop, and the wait bounds that.
  const auto early = helper.poll();
  helper.closeInput();
  const ExitStatus status = early ? *early : helper.wait(context.budget(10s));
  result.detail("helper", "exit " + std::to_string(status.value) + ", " +
                              std::to_string(helper.out().size()) + " bytes of PCM");
  const std::string failure = helperReason(helper.err());
  if (status.kind == ExitStatus::Kind::TimedOut) {
    result.reason = "tirn-audio-helper did not stop when its standard input closed";
    return;
  }
  if (status.value != 0) {
    // These two failures mean the machine lacks process loopback, so they count as Unavailable and
    // not Fail.
    if (failure.find("Loopback client failed") != std::string::npos ||
        failure.find("COM init failed") != std::string::npos) {
      result.status = Status::Unavailable;
      result.reason = "process loopback capture is not available on this system: " + failure;
    } else {
      result.reason = "tirn-audio-helper ended with " + std::to_string(status.value) +
                      (failure.empty() ? "" : ": " + failure);
    }
    return;
  }
  // The bytes are read as floats; a trailing partial float is dropped.
  std::vector<float> pcm(helper.out().size() / sizeof(float));
  std::memcpy(pcm.data(), helper.out().data(), pcm.size() * sizeof(float));
  const std::size_t skip = static_cast<std::size_t>(kSettleSeconds * kRate) * kChannels;
  // This needs more than the 48000 settle samples plus half a second (24000 frames × 2 = 48000),
  // so more than 96000 samples, over 1 s of stereo.
  if (pcm.size() <= skip + kRate / 2 * kChannels) {
    result.reason = "tirn-audio-helper delivered only " + std::to_string(pcm.size()) +
                    " samples in " + std::to_string(kListen.count()) + " s";
    return;
  }
  pcm.erase(pcm.begin(), pcm.begin() + skip);
  // Each share is a fraction of the PCM's power: 440 Hz must reach kTonePresent and 880 Hz must
  // stay at or below kToneAbsent.
  const double in = toneShare(pcm, kChannels, kRate, 440);
  const double out = toneShare(pcm, kChannels, kRate, 880);
  result.detail("440 Hz share", share(in)).detail("880 Hz share", share(out));
  if (in < kTonePresent) {
    result.reason = "the included process's 440 Hz tone is missing from the PCM (" + share(in) +
                    " of its power)";
    return;
  }
  if (out > kToneAbsent) {
    result.reason =
        "the other process's 880 Hz tone leaks into the PCM (" + share(out) + " of its power)";
    return;
  }
  result.status = Status::Pass;
  result.reason = "the PCM carries the included process's 440 Hz (" + share(in) +
                  " of its power) and not the other's 880 Hz (" + share(out) + ")";
}

} // namespace tirn::check
