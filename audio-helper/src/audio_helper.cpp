/*
 * Runs the helper. runAudioHelper parses the command line and resolves the target process. A
 * HelperRun then sets up the capture engine in a fixed order and loops: it waits for packets,
 * drains them into a byte queue and pushes the queue through a PcmWriter to standard output after
 * every wake. A detached standard-input watcher and the loop share one atomic running flag. The
 * watcher clears the flag at end of input and the drain clears it on a read failure, while a
 * failed write breaks the loop directly. The engine is then stopped and released.
 */
#include "audio_helper.hpp"

#include "command_line.hpp"
#include "pcm_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace tirn::audio {
namespace {

// Prefix of every line say() writes; runAudioHelper adds it by hand to its window-mode messages,
// but the usage text goes out without it.
constexpr std::string_view kTag = "[tirn-audio] ";
// The byte queue starts with room for one second of audio, but no more than
// this much up front.
constexpr size_t kMaxInitialQueue = 16u << 20;

enum class State { Starting, Capturing, Stopping };

class HelperRun {
public:
  HelperRun(const CommandLine &line, HelperPlatform &platform)
      : mLine(line), mPlatform(platform), mRunning(std::make_shared<std::atomic<bool>>(true)) {}

  int run(uint32_t pid, bool include);

private:
  void say(const std::string &text) { mPlatform.diagnostic(std::string(kTag) + text); }
  bool setUp(CaptureEngine &engine, const LoopbackActivation &activation);
  void startInputWatcher();
  void capture(CaptureEngine &engine);
  void drain(CaptureEngine &engine, std::vector<uint8_t> &queue);
  bool writeOut(PcmWriter &writer, std::vector<uint8_t> &queue);

  const CommandLine mLine;
  HelperPlatform &mPlatform;
  State mState = State::Starting; // main thread
  size_t mFrameBytes = 0;         // main thread, set by setUp
  // Cleared by the input watcher or the capture loop; read by the loop.
  std::shared_ptr<std::atomic<bool>> mRunning;
};

int HelperRun::run(uint32_t pid, bool include) {
  say("pid=" + std::to_string(pid) + " include=" + (include ? "true" : "false") +
      " rate=" + std::to_string(mLine.sampleRate) + " ch=" + std::to_string(mLine.channels));
  // The watcher starts before the engine exists, so input that ends during set-up has already
  // cleared the flag and the loop ends at its first check.
  startInputWatcher();

  std::unique_ptr<CaptureEngine> engine = mPlatform.makeEngine();
  const LoopbackActivation activation{pid, include ? LoopbackMode::IncludeTargetProcessTree
                                                   : LoopbackMode::ExcludeTargetProcessTree};
  // setUp has already printed the reason; the engine is released by its unique_ptr without a
  // stop() call.
  if (!setUp(*engine, activation))
    return kExitFailed;
  for (const std::string &notice : engine->notices())
    say(notice);
  // The delivery bench waits for exactly this text on standard error before it measures anything.
  say("Capture started");
  mState = State::Capturing;

  capture(*engine);

  mState = State::Stopping;
  say("Stopping");
  engine->stop();
  engine.reset(); // releases the capture client, the event and the stream
  // The exit code is kExitOk however the loop ended, a broken pipe or a read error included.
  return kExitOk;
}

bool HelperRun::setUp(CaptureEngine &engine, const LoopbackActivation &activation) {
  // Logs a failed step as "<what>: <error>" and returns whether it succeeded; chained with || and
  // &&, so no step after a failure runs.
  auto check = [this](const Step &step, const char *what) {
    if (!step)
      say(std::string(what) + ": " + step.error());
    return static_cast<bool>(step);
  };
  if (!check(engine.initializeThread(), "COM init failed") ||
      !check(engine.activate(activation), "Loopback client failed"))
    return false;
  std::string why;
  const std::optional<WaveFormat> format = makeWaveFormat(mLine.sampleRate, mLine.channels, why);
  if (!format) {
    say("Init failed: " + why);
    return false;
  }
  mFrameBytes = format->blockAlign;
  return check(engine.initialize(*format), "Init failed") &&
         check(engine.createEvent(), "Event handle failed") &&
         check(engine.openCaptureClient(), "Capture client failed") &&
         check(engine.start(), "Start stream failed");
}

void HelperRun::startInputWatcher() {
  // Detached: it may sit in a read until the process ends, so it owns
  // everything it touches.
  std::thread([input = mPlatform.input(), running = mRunning] {
    uint8_t chunk[kInputChunk];
    // A read result of 0 or below, or a null input source, ends the loop and clears the flag,
    // which stops capture.
    while (input && input->read(chunk, sizeof chunk) > 0) {
    }
    running->store(false);
  }).detach();
}

void HelperRun::capture(CaptureEngine &engine) {
  PcmWriter writer(mPlatform.output());
  std::vector<uint8_t> queue;
  // For example, 48000 Hz with an 8-byte frame reserves 384,000 bytes; the 16 MiB cap only matters
  // for very large rates or frames.
  queue.reserve(std::min<size_t>(size_t{mLine.sampleRate} * mFrameBytes, kMaxInitialQueue));
  while (mRunning->load()) {
    // A timeout only returns to the flag check, so a stop request is seen within kWaitTimeout even
    // in silence.
    if (engine.waitForPackets(kWaitTimeout) == Wake::TimedOut)
      continue;
    drain(engine, queue);
    if (!queue.empty() && !writeOut(writer, queue))
      break;
  }
}

void HelperRun::drain(CaptureEngine &engine, std::vector<uint8_t> &queue) {
  const Drained drained = drainPackets(engine, mFrameBytes, queue);
  // A size error is only reported and capture goes on; a read error clears the flag, and capture
  // still writes whatever this round left in the queue.
  if (drained.end == DrainEnd::SizeFailed) {
    say("Packet size error: " + drained.error);
  } else if (drained.end == DrainEnd::ReadFailed) {
    say("Read error: " + drained.error);
    mRunning->store(false);
  }
}

bool HelperRun::writeOut(PcmWriter &writer, std::vector<uint8_t> &queue) {
  std::string error;
  // Writing and then flushing on every call sends each drained batch to the pipe at once instead
  // of letting it wait for 64 KiB.
  WriteError result = writer.write(queue.data(), queue.size(), error);
  if (result == WriteError::None)
    result = writer.flush(error);
  // The queue is emptied even after a failure, which ends the run anyway, so nothing is sent
  // twice.
  queue.clear();
  if (result == WriteError::BrokenPipe) {
    say("Stdout closed (broken pipe)");
    return false;
  }
  if (result == WriteError::Other) {
    say("Write error: " + error);
    return false;
  }
  return true;
}

} // namespace

int runAudioHelper(const std::vector<std::string> &args, HelperPlatform &platform) {
  const std::optional<CommandLine> line = parseCommandLine(args);
  if (!line) {
    platform.diagnostic(kUsage);
    return kExitFailed;
  }
  uint32_t pid = line->excludePid;
  // With --include-hwnd parsed, the window's owner becomes the included target and no exclude pid
  // was read.
  const bool include = line->includeHwnd.has_value();
  if (include) {
    const int64_t hwnd = *line->includeHwnd;
    pid = platform.windowOwner(hwnd);
    // 0 is the platform's "no owner" value and ends the run before any engine is made.
    if (pid == 0) {
      platform.diagnostic(std::string(kTag) + "Failed to get PID from HWND " +
                          std::to_string(hwnd));
      return kExitFailed;
    }
    platform.diagnostic(std::string(kTag) + "Window mode: HWND " + std::to_string(hwnd) +
                        " -> PID " + std::to_string(pid));
  }
  HelperRun run(*line, platform);
  return run.run(pid, include);
}

} // namespace tirn::audio
