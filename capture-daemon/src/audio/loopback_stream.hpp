// One process-loopback capture (tirn/loopback/engine.hpp) run on a thread of
// its own, its audio handed to one reader through a bounded queue.
//
// The engine is created, used and released only on that thread, so COM's
// per-thread set-up and tear-down (Windows) pair up whatever threads the
// reader and the owner run on. The thread lives from the constructor to the
// destructor.
//
// The stream keeps real time: when the engine delivers nothing for a while
// (process loopback delivers no packets while the captured processes are
// silent), silence of the missing length is queued, so the reader's timeline
// never stalls. Audio the reader does not take in time is dropped, oldest
// first, beyond kMaxQueued.
#pragma once

#include <tirn/loopback/engine.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tirncap::audio {

using EngineFactory = std::function<std::unique_ptr<tirn::audio::CaptureEngine>()>;

class LoopbackStream {
public:
  // How long the engine thread waits for packets before it checks whether
  // silence is due and whether it was asked to stop.
  static constexpr std::chrono::milliseconds kWait{20};
  // Silence is queued only once the stream is this far behind real time.
  static constexpr std::chrono::milliseconds kSilenceAfter{60};
  static constexpr std::chrono::milliseconds kMaxQueued{500};

  // Creates the engine on a new thread and activates it for `activation`.
  // Throws tirn::Error ("COM init failed" or "Loopback client failed", the
  // system's text as cause) when that fails; the thread has ended then.
  LoopbackStream(const EngineFactory &factory, const tirn::audio::LoopbackActivation &activation);
  // Stops the capture and ends the thread (the engine is released there).
  ~LoopbackStream();
  LoopbackStream(const LoopbackStream &) = delete;
  LoopbackStream &operator=(const LoopbackStream &) = delete;

  // Sets the stream up for 32-bit float audio, `channels` interleaved at
  // `rate` Hz, and starts it. Once only. Throws tirn::Error naming the step
  // that failed ("Init failed", "Event handle failed", "Capture client
  // failed", "Start stream failed").
  void start(std::uint32_t rate, std::uint32_t channels);

  // What the engine says it could not honour (see CaptureEngine::notices).
  std::vector<std::string> notices() const;

  enum class Read { Filled, Interrupted, Failed };
  // Copies exactly `size` bytes into `out`, waiting for them. Ends early
  // with Interrupted when interrupt() is called, or with Failed (the reason
  // in `error`) once the capture has failed and everything captured before
  // was read. Failed is answered once; later reads wait for interrupt().
  // Reader thread.
  Read read(std::uint8_t *out, std::size_t size, std::string &error);
  // Makes a read in progress (or the next one) return Interrupted. Any thread.
  // The read after that, like the first read of all, starts from fresh
  // audio: what was captured while nobody read (between set-up and play, or
  // while paused) is dropped, so the stream does not start late.
  void interrupt();
  // Frames captured and not yet read.
  std::size_t queuedFrames() const;

private:
  enum class Phase { Starting, Activated, Running, Failed, Quit };

  void threadMain(EngineFactory factory, tirn::audio::LoopbackActivation activation);
  bool setUp(tirn::audio::CaptureEngine &engine);
  void capture(tirn::audio::CaptureEngine &engine);
  void push(std::vector<std::uint8_t> &bytes);
  void fail(std::string error);
  void waitFor(std::unique_lock<std::mutex> &lock, Phase phase);

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  Phase mPhase = Phase::Starting;    // guarded
  bool mStartAsked = false;          // guarded
  bool mQuit = false;                // guarded
  std::uint32_t mRate = 0;           // guarded; set by start
  std::uint32_t mChannels = 0;       // guarded; set by start
  std::string mError;                // guarded: why the set-up or the capture failed
  bool mFailureRead = false;         // guarded: a read has answered Failed
  std::vector<std::string> mNotices; // guarded
  std::deque<std::uint8_t> mQueue;   // guarded
  std::size_t mFrameBytes = 0;       // guarded
  std::size_t mMaxQueuedBytes = 0;   // guarded
  std::uint64_t mInterrupts = 0;     // guarded: interrupt() calls so far
  std::uint64_t mInterruptsSeen = 0; // guarded: interrupts a read has answered
  bool mFresh = true;                // guarded: the next read drops what is queued
  std::thread mThread;
};

} // namespace tirncap::audio
