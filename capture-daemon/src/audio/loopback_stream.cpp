/*
 * Runs one capture engine on a thread of its own and hands its audio to one reader. The
 * constructor starts the thread and waits until activation has succeeded or failed. start() passes
 * the rate and channels and waits for the rest of the set-up, after which the thread loops in
 * capture(), pushing packets and made-up silence onto mQueue for read() to take. Every handshake
 * goes through mMutex and mChanged, with mPhase telling the waiting side how far the thread got;
 * the destructor sets mQuit and joins.
 */
#include "audio/loopback_stream.hpp"

#include <tirn/error.hpp>
#include <tirn/thread_name.hpp>

#include <algorithm>

namespace tirncap::audio {

using tirn::audio::CaptureEngine;
using tirn::audio::DrainEnd;
using tirn::audio::Step;
using Clock = std::chrono::steady_clock;

namespace {

// "Loopback client failed: Element not found." → that message and its cause.
tirn::Error stepError(const std::string &failure) {
  // Only the first ": " splits, so any later colons stay in the cause; text without one becomes a
  // message with no cause.
  const auto colon = failure.find(": ");
  if (colon == std::string::npos) {
    return tirn::Error(failure);
  }
  return tirn::Error(failure.substr(0, colon), {failure.substr(colon + 2)});
}

} // namespace

LoopbackStream::LoopbackStream(const EngineFactory &factory,
                               const tirn::audio::LoopbackActivation &activation) {
  // The predicate below also covers a thread that changes mPhase before this wait begins.
  mThread = std::thread([this, factory, activation] { threadMain(factory, activation); });
  std::unique_lock lock(mMutex);
  // Only activation is awaited here: waitFor publishes Activated, and fail publishes Failed.
  mChanged.wait(lock, [this] { return mPhase != Phase::Starting; });
  if (mPhase == Phase::Failed) {
    const std::string error = mError;
    lock.unlock();
    mThread.join(); // a failed set-up ends the thread at once
    throw stepError(error);
  }
}

// mQuit wakes a thread parked in waitFor, and capture() sees it at its next check, at most about
// kWait later.
LoopbackStream::~LoopbackStream() {
  {
    std::lock_guard lock(mMutex);
    mQuit = true;
  }
  mChanged.notify_all();
  if (mThread.joinable()) {
    mThread.join();
  }
}

void LoopbackStream::start(std::uint32_t rate, std::uint32_t channels) {
  std::unique_lock lock(mMutex);
  // Only the Activated phase accepts a start, and a second call finds mStartAsked already set.
  if (mStartAsked || mPhase != Phase::Activated) {
    throw tirn::Error("Start stream failed", {"the loopback stream was started before"});
  }
  mStartAsked = true;
  mRate = rate;
  mChannels = channels;
  mChanged.notify_all();
  // setUp ends this wait with Running, and fail ends it with Failed.
  mChanged.wait(lock, [this] { return mPhase != Phase::Activated; });
  if (mPhase == Phase::Failed) {
    throw stepError(mError);
  }
}

std::vector<std::string> LoopbackStream::notices() const {
  std::lock_guard lock(mMutex);
  return mNotices;
}

LoopbackStream::Read LoopbackStream::read(std::uint8_t *out, std::size_t size, std::string &error) {
  std::unique_lock lock(mMutex);
  // mFresh is true for the first read and after every Interrupted, so audio queued while nobody
  // read is discarded.
  if (mFresh) {
    mFresh = false;
    mQueue.clear();
  }
  std::size_t done = 0;
  // A read can span several wake-ups, and each one copies what is queued, up to what is still
  // missing.
  while (done < size) {
    mChanged.wait(lock, [this] {
      return !mQueue.empty() || (mPhase == Phase::Failed && !mFailureRead) ||
             mInterrupts != mInterruptsSeen;
    });
    // The interrupt is checked before queued data, so it ends a read even when audio is waiting;
    // bytes already copied stay in out.
    if (mInterrupts != mInterruptsSeen) {
      mInterruptsSeen = mInterrupts;
      mFresh = true;
      return Read::Interrupted;
    }
    if (mQueue.empty()) { // failed, and everything captured before was read
      mFailureRead = true;
      error = mError;
      return Read::Failed;
    }
    const std::size_t n = std::min(size - done, mQueue.size());
    std::copy_n(mQueue.begin(), n, out + done);
    mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(n));
    done += n;
  }
  return Read::Filled;
}

void LoopbackStream::interrupt() {
  {
    std::lock_guard lock(mMutex);
    ++mInterrupts;
  }
  mChanged.notify_all();
}

// Stays zero until setUp has recorded the frame size.
std::size_t LoopbackStream::queuedFrames() const {
  std::lock_guard lock(mMutex);
  return mFrameBytes == 0 ? 0 : mQueue.size() / mFrameBytes;
}

void LoopbackStream::fail(std::string error) {
  {
    std::lock_guard lock(mMutex);
    mError = std::move(error);
    mPhase = Phase::Failed;
  }
  mChanged.notify_all();
}

// Publishes `phase` and parks the engine thread until start() or the destructor wakes it.
void LoopbackStream::waitFor(std::unique_lock<std::mutex> &lock, Phase phase) {
  mPhase = phase;
  mChanged.notify_all();
  mChanged.wait(lock, [this] { return mQuit || mStartAsked; });
}

void LoopbackStream::threadMain(EngineFactory factory, tirn::audio::LoopbackActivation activation) {
  tirn::nameThisThread("tirncap-loopback");
  std::unique_ptr<CaptureEngine> engine = factory();
  // Each failure ends the thread through fail(), which releases the constructor's wait with
  // Failed.
  if (Step step = engine->initializeThread(); !step) {
    fail("COM init failed: " + step.error());
    return;
  }
  if (Step step = engine->activate(activation); !step) {
    fail("Loopback client failed: " + step.error());
    return;
  }
  {
    std::unique_lock lock(mMutex);
    waitFor(lock, Phase::Activated);
    // When destroyed before any start, the engine is still released here, on the thread that
    // created it.
    if (mQuit) {
      lock.unlock();
      engine.reset();
      return;
    }
  }
  // stop runs only after a successful set-up, once capture returns on quit or on a read error.
  if (setUp(*engine)) {
    capture(*engine);
    engine->stop();
  }
  engine.reset(); // releases the capture client, the event and the stream
}

bool LoopbackStream::setUp(CaptureEngine &engine) {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  {
    std::lock_guard lock(mMutex);
    rate = mRate;
    channels = mChannels;
  }
  std::string why;
  const std::optional<tirn::audio::WaveFormat> format =
      tirn::audio::makeWaveFormat(rate, channels, why);
  if (!format) {
    fail("Init failed: " + why);
    return false;
  }
  struct Stage {
    const char *name;
    Step (CaptureEngine::*call)();
  };
  if (Step step = engine.initialize(*format); !step) {
    fail("Init failed: " + step.error());
    return false;
  }
  // The stages run in this order, each only after the previous one succeeded; the first failure's
  // stage name heads the error that start() throws.
  for (const Stage &stage : {Stage{"Event handle failed", &CaptureEngine::createEvent},
                             Stage{"Capture client failed", &CaptureEngine::openCaptureClient},
                             Stage{"Start stream failed", &CaptureEngine::start}}) {
    if (Step step = (engine.*stage.call)(); !step) {
      fail(std::string(stage.name) + ": " + step.error());
      return false;
    }
  }
  {
    std::lock_guard lock(mMutex);
    mFrameBytes = format->blockAlign;
    // Example: 48000 Hz and a kMaxQueued of 500 ms give 24000 frames, times mFrameBytes bytes.
    mMaxQueuedBytes =
        static_cast<std::size_t>(std::uint64_t{rate} * kMaxQueued.count() / 1000) * mFrameBytes;
    mNotices = engine.notices();
    // Running releases start()'s wait; mNotices is copied so the reader can query it without
    // touching the engine.
    mPhase = Phase::Running;
  }
  mChanged.notify_all();
  return true;
}

void LoopbackStream::capture(CaptureEngine &engine) {
  std::size_t frameBytes = 0;
  std::uint32_t rate = 0;
  {
    std::lock_guard lock(mMutex);
    frameBytes = mFrameBytes;
    rate = mRate;
  }
  const Clock::time_point started = Clock::now();
  std::uint64_t framesOut = 0; // captured and silence, since the start
  std::vector<std::uint8_t> bytes;
  for (;;) {
    {
      std::lock_guard lock(mMutex);
      if (mQuit) {
        return;
      }
    }
    const tirn::audio::Wake wake = engine.waitForPackets(kWait);
    if (wake == tirn::audio::Wake::Signalled) {
      const tirn::audio::Drained drained = tirn::audio::drainPackets(engine, frameBytes, bytes);
      // Captured frames advance the timeline just as silence does, so a late packet reduces the
      // silence added later.
      framesOut += bytes.size() / frameBytes;
      push(bytes);
      if (drained.end == DrainEnd::ReadFailed) {
        fail("Read error: " + drained.error);
        return;
      }
      // A failed size query leaves the packet for the next wake-up.
      continue;
    }
    // Nothing came: fill the gap with silence once it is long enough to be
    // a silent source rather than a late packet.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    // Example at 48000 Hz: slack is 2880 frames. After 1 s, due is 48000; with framesOut at 44000,
    // 48000 > 46880, so 4000 frames of zeros are queued and framesOut catches up.
    const std::uint64_t due = static_cast<std::uint64_t>(elapsed.count()) * rate / 1000000;
    const std::uint64_t slack =
        std::uint64_t{rate} * static_cast<std::uint64_t>(kSilenceAfter.count()) / 1000;
    if (due > framesOut + slack) {
      bytes.assign(static_cast<std::size_t>(due - framesOut) * frameBytes, 0);
      framesOut = due;
      push(bytes);
    }
  }
}

void LoopbackStream::push(std::vector<std::uint8_t> &bytes) {
  if (bytes.empty()) {
    return;
  }
  {
    std::lock_guard lock(mMutex);
    mQueue.insert(mQueue.end(), bytes.begin(), bytes.end());
    if (mQueue.size() > mMaxQueuedBytes) {
      // Whole frames only: the reader's frame boundaries stay where they were.
      std::size_t drop = mQueue.size() - mMaxQueuedBytes;
      // Rounds the excess up to a whole frame. With 8-byte frames, an excess of 13 gives 13 % 8 =
      // 5, adds 3 and drops 16; an excess of 16 adds nothing.
      drop += (mFrameBytes - drop % mFrameBytes) % mFrameBytes;
      mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }
  // The caller's buffer comes back empty, ready for the next drain.
  bytes.clear();
  // The notify comes after the lock is released and wakes a read waiting for data.
  mChanged.notify_all();
}

} // namespace tirncap::audio
