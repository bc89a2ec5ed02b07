/*
 * Implements the capture engine over PulseAudio, recording the default sink's monitor source in
 * place of a single process tree. A threaded mainloop runs the libpulse callbacks, while the main
 * thread takes the loop lock for setup calls and waits on the loop's signal. The read callback
 * cuts incoming bytes into whole-frame packets and pushes them onto a deque under mQueueLock,
 * signalling the condition variable that waitForPackets waits on. activate, initialize,
 * openCaptureClient and start must run in that order, and a stream failure is held until the queue
 * is empty, then reported once.
 */
#include <tirn/loopback/engine.hpp>

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tirn::audio {
namespace {

constexpr const char *kClientName = "tirn-audio-helper";
// One engine period, as the Windows stream is set up with.
constexpr pa_usec_t kFragmentUsec = 20000;
// Audio waiting for the main thread beyond this is dropped, oldest first, so
// a stalled reader cannot make the helper grow without bound.
constexpr pa_usec_t kMaxQueuedUsec = 2000000;

// A run of whole frames copied out of the stream; silent marks bytes filled in for a hole.
struct QueuedPacket {
  std::vector<uint8_t> bytes;
  uint32_t frames = 0;
  bool silent = false;
};

class PulseEngine final : public CaptureEngine {
public:
  ~PulseEngine() override;

  // No per-thread setup or event object is needed, because waiting uses the condition variable.
  Step initializeThread() override { return Step::ok(); }
  Step activate(const LoopbackActivation &activation) override;
  Step initialize(const WaveFormat &format) override;
  Step createEvent() override { return Step::ok(); }
  Step openCaptureClient() override;
  Step start() override;
  // The notice is set by activate; before that this returns a single empty string.
  std::vector<std::string> notices() const override { return {mNotice}; }

  Wake waitForPackets(std::chrono::milliseconds timeout) override;
  Step nextPacketSize(uint32_t &frames) override;
  Step getBuffer(Packet &packet) override;
  Step releaseBuffer(uint32_t frames) override;
  void stop() override;

private:
  // libpulse calls these on its mainloop thread with the loop lock held.
  static void onContextState(pa_context *, void *self);
  static void onStreamState(pa_stream *, void *self);
  static void onServerInfo(pa_context *, const pa_server_info *info, void *self);
  static void onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *self);
  static void onSuccess(pa_stream *, int success, void *self);
  static void onRead(pa_stream *, size_t, void *self);
  void readAvailable();
  void queuePacket(const uint8_t *data, size_t bytes);

  std::string contextError() const { return pa_strerror(pa_context_errno(mContext)); }
  // Runs `op` to completion with the loop lock held; false when it failed.
  bool await(pa_operation *op);

  pa_threaded_mainloop *mLoop = nullptr; // main thread creates and frees
  pa_context *mContext = nullptr;        // under the loop lock
  pa_stream *mStream = nullptr;          // under the loop lock
  std::string mDefaultSink;              // under the loop lock
  std::string mMonitor;                  // under the loop lock
  bool mLastSuccess = false;             // under the loop lock
  std::string mNotice;                   // main thread
  size_t mFrameBytes = 0;                // set before the stream runs
  size_t mMaxQueuedBytes = 0;            // set before the stream runs
  std::vector<uint8_t> mPartial;         // mainloop thread: bytes of an unfinished frame

  std::mutex mQueueLock;
  std::condition_variable mWake;
  std::deque<QueuedPacket> mQueue; // under mQueueLock
  size_t mQueuedBytes = 0;         // under mQueueLock
  bool mSignalled = false;         // under mQueueLock; auto-reset by the waiter
  std::string mStreamError;        // under mQueueLock; reported once
  QueuedPacket mCurrent;           // main thread: the packet handed out
};

// Stops the loop thread first so no callback runs while the stream and context are detached and
// released; mLoop is null only when activate never got a loop.
PulseEngine::~PulseEngine() {
  if (!mLoop)
    return;
  pa_threaded_mainloop_stop(mLoop);
  if (mStream) {
    pa_stream_set_read_callback(mStream, nullptr, nullptr);
    pa_stream_set_state_callback(mStream, nullptr, nullptr);
    pa_stream_disconnect(mStream);
    pa_stream_unref(mStream);
  }
  if (mContext) {
    pa_context_set_state_callback(mContext, nullptr, nullptr);
    pa_context_disconnect(mContext);
    pa_context_unref(mContext);
  }
  pa_threaded_mainloop_free(mLoop);
}

// Waits on the loop signal until the operation leaves the running state, since every completion
// callback signals the loop to end this wait. A null op means libpulse could not start the
// operation.
bool PulseEngine::await(pa_operation *op) {
  if (!op)
    return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
    pa_threaded_mainloop_wait(mLoop);
  pa_operation_unref(op);
  return true;
}

Step PulseEngine::activate(const LoopbackActivation &activation) {
  mLoop = pa_threaded_mainloop_new();
  if (!mLoop)
    return Step::failed("cannot create the PulseAudio main loop");
  mContext = pa_context_new(pa_threaded_mainloop_get_api(mLoop), kClientName);
  if (!mContext)
    return Step::failed("cannot create a PulseAudio context");
  pa_context_set_state_callback(mContext, onContextState, this);
  // Without autospawn, a missing server fails the connection instead of starting one.
  if (pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return Step::failed(contextError());
  if (pa_threaded_mainloop_start(mLoop) < 0)
    return Step::failed("cannot start the PulseAudio main loop");

  // Waits until the context is ready or has failed; onContextState signals the loop on each state
  // change.
  pa_threaded_mainloop_lock(mLoop);
  pa_context_state_t state;
  while ((state = pa_context_get_state(mContext)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
    pa_threaded_mainloop_wait(mLoop);
  // The server info names the default sink, and that sink's info names its monitor source, which
  // is what gets recorded.
  std::string error;
  if (state != PA_CONTEXT_READY)
    error = contextError();
  else if (!await(pa_context_get_server_info(mContext, onServerInfo, this)) || mDefaultSink.empty())
    error = "no default sink";
  else if (!await(pa_context_get_sink_info_by_name(mContext, mDefaultSink.c_str(), onSinkInfo,
                                                   this)) ||
           mMonitor.empty())
    error = "the default sink " + mDefaultSink + " has no monitor source";
  // Copied while locked so the notice can be built after unlocking.
  const std::string monitor = mMonitor;
  pa_threaded_mainloop_unlock(mLoop);
  if (!error.empty())
    return Step::failed(error);

  // The per-process modes cannot be honoured, so the notice records which one was asked for and
  // that the whole monitor is captured instead.
  const bool include = activation.mode == LoopbackMode::IncludeTargetProcessTree;
  mNotice = std::string("Per-process capture is not available on this system: ") +
            (include ? "including" : "excluding") + " the process tree of PID " +
            std::to_string(activation.targetProcessId) +
            " is not possible, capturing all system audio from " + monitor;
  return Step::ok();
}

Step PulseEngine::initialize(const WaveFormat &format) {
  // Channel counts of zero or above PA_CHANNELS_MAX are rejected before the narrowing cast to
  // uint8_t.
  if (format.channels == 0 || format.channels > PA_CHANNELS_MAX)
    return Step::failed(pa_strerror(PA_ERR_INVALID));
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.samplesPerSec,
                      static_cast<uint8_t>(format.channels)};
  if (!pa_sample_spec_valid(&spec))
    return Step::failed(pa_strerror(PA_ERR_INVALID));
  // Speaker positions in the same order as the Windows channel mask.
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
  // For stereo float32 a frame is 8 bytes, so at 48 kHz the two-second cap is 2 × 48000 × 8 =
  // 768000 bytes.
  mFrameBytes = pa_frame_size(&spec);
  mMaxQueuedBytes = pa_usec_to_bytes(kMaxQueuedUsec, &spec);

  pa_threaded_mainloop_lock(mLoop);
  mStream = pa_stream_new(mContext, "loopback", &spec, &map);
  std::string error;
  if (!mStream) {
    error = contextError();
  } else {
    pa_stream_set_state_callback(mStream, onStreamState, this);
    pa_buffer_attr attr{};
    // A maxlength of -1 keeps the server default; fragsize asks for about 20 ms per read, which is
    // 960 frames or 3840 bytes for stereo float32 at 48 kHz.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Starts corked so no data flows until start uncorks the stream.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(mStream, mMonitor.c_str(), &attr, flags) < 0) {
      error = contextError();
    } else {
      pa_stream_state_t state;
      // Waits until the record stream is ready or has failed; onStreamState signals the loop on
      // each change.
      while ((state = pa_stream_get_state(mStream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state))
        pa_threaded_mainloop_wait(mLoop);
      if (state != PA_STREAM_READY)
        error = contextError();
    }
  }
  pa_threaded_mainloop_unlock(mLoop);
  return error.empty() ? Step::ok() : Step::failed(error);
}

Step PulseEngine::openCaptureClient() {
  pa_threaded_mainloop_lock(mLoop);
  // The read callback is installed only at this step, so nothing is queued before it.
  pa_stream_set_read_callback(mStream, onRead, this);
  pa_threaded_mainloop_unlock(mLoop);
  return Step::ok();
}

Step PulseEngine::start() {
  pa_threaded_mainloop_lock(mLoop);
  // Cleared first so a success left from an earlier operation cannot count; onSuccess sets it when
  // the uncork completes.
  mLastSuccess = false;
  const bool done = await(pa_stream_cork(mStream, 0, onSuccess, this)) && mLastSuccess;
  const std::string error = done ? std::string() : contextError();
  pa_threaded_mainloop_unlock(mLoop);
  return done ? Step::ok() : Step::failed(error);
}

void PulseEngine::stop() {
  if (!mLoop || !mStream)
    return;
  pa_threaded_mainloop_lock(mLoop);
  // Corks without waiting for the result, dropping the operation reference at once.
  if (pa_operation *op = pa_stream_cork(mStream, 1, nullptr, nullptr))
    pa_operation_unref(op);
  pa_threaded_mainloop_unlock(mLoop);
}

Wake PulseEngine::waitForPackets(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mQueueLock);
  // Returns on timeout or once a producer has set mSignalled, which is cleared here so each signal
  // ends one wait.
  if (!mWake.wait_for(lock, timeout, [this] { return mSignalled; }))
    return Wake::TimedOut;
  mSignalled = false;
  return Wake::Signalled;
}

Step PulseEngine::nextPacketSize(uint32_t &frames) {
  std::lock_guard lock(mQueueLock);
  // A stream error is reported only after every queued packet has been handed out, and it is
  // cleared as it is returned.
  if (mQueue.empty() && !mStreamError.empty()) {
    std::string error;
    error.swap(mStreamError);
    return Step::failed(error);
  }
  // Zero frames tells drainPackets that the queue is empty.
  frames = mQueue.empty() ? 0 : mQueue.front().frames;
  return Step::ok();
}

Step PulseEngine::getBuffer(Packet &packet) {
  std::lock_guard lock(mQueueLock);
  if (mQueue.empty())
    return Step::failed("no packet is waiting");
  // The packet moves into mCurrent so packet.data stays valid until releaseBuffer.
  mCurrent = std::move(mQueue.front());
  mQueue.pop_front();
  mQueuedBytes -= mCurrent.bytes.size();
  packet.data = mCurrent.bytes.data();
  packet.frames = mCurrent.frames;
  packet.silent = mCurrent.silent;
  return Step::ok();
}

Step PulseEngine::releaseBuffer(uint32_t frames) {
  // Only a release of the whole packet is accepted; on success the held bytes are freed.
  if (frames != mCurrent.frames)
    return Step::failed("released " + std::to_string(frames) + " frames of a packet of " +
                        std::to_string(mCurrent.frames));
  mCurrent = {};
  return Step::ok();
}

void PulseEngine::onContextState(pa_context *, void *self) {
  pa_threaded_mainloop_signal(static_cast<PulseEngine *>(self)->mLoop, 0);
}

// A failed stream stores the error and wakes the reader, and every state change also signals the
// mainloop for the wait in initialize.
void PulseEngine::onStreamState(pa_stream *stream, void *self) {
  auto *engine = static_cast<PulseEngine *>(self);
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    std::lock_guard lock(engine->mQueueLock);
    engine->mStreamError = engine->contextError();
    engine->mSignalled = true;
    engine->mWake.notify_one();
  }
  pa_threaded_mainloop_signal(engine->mLoop, 0);
}

void PulseEngine::onServerInfo(pa_context *, const pa_server_info *info, void *self) {
  auto *engine = static_cast<PulseEngine *>(self);
  if (info && info->default_sink_name)
    engine->mDefaultSink = info->default_sink_name;
  pa_threaded_mainloop_signal(engine->mLoop, 0);
}

void PulseEngine::onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *self) {
  auto *engine = static_cast<PulseEngine *>(self);
  // The listing ends with a call whose eol is nonzero; only an entry call records the monitor
  // name, and every call signals the loop.
  if (eol == 0 && info && info->monitor_source_name)
    engine->mMonitor = info->monitor_source_name;
  pa_threaded_mainloop_signal(engine->mLoop, 0);
}

void PulseEngine::onSuccess(pa_stream *, int success, void *self) {
  auto *engine = static_cast<PulseEngine *>(self);
  engine->mLastSuccess = success != 0;
  pa_threaded_mainloop_signal(engine->mLoop, 0);
}

void PulseEngine::onRead(pa_stream *, size_t, void *self) {
  try {
    static_cast<PulseEngine *>(self)->readAvailable();
  } catch (...) {
    // Out of memory while copying: the fragment is lost, the stream goes on.
  }
}

void PulseEngine::readAvailable() {
  for (;;) {
    const void *data = nullptr;
    size_t bytes = 0;
    // Stops when peek fails or nothing is left; each peeked fragment is dropped after queuing so
    // the next peek moves on.
    if (pa_stream_peek(mStream, &data, &bytes) < 0 || bytes == 0)
      return;
    // A hole (no data but a length) is a stretch of silence.
    queuePacket(static_cast<const uint8_t *>(data), bytes);
    pa_stream_drop(mStream);
  }
}

void PulseEngine::queuePacket(const uint8_t *data, size_t bytes) {
  QueuedPacket packet;
  packet.silent = data == nullptr;
  // Bytes left from a cut frame go first, so frames stay aligned across reads.
  packet.bytes = std::move(mPartial);
  mPartial.clear();
  if (data)
    packet.bytes.insert(packet.bytes.end(), data, data + bytes);
  else
    packet.bytes.resize(packet.bytes.size() + bytes, 0);
  // Only whole frames go out; a cut frame waits for the rest of its bytes.
  const size_t whole = packet.bytes.size() - packet.bytes.size() % mFrameBytes;
  // With 8-byte frames and 20 bytes in all, whole is 16: two frames go out and 4 bytes wait in
  // mPartial.
  mPartial.assign(packet.bytes.begin() + static_cast<std::ptrdiff_t>(whole), packet.bytes.end());
  packet.bytes.resize(whole);
  // A read too short to finish a frame queues nothing and does not wake the reader.
  if (whole == 0)
    return;
  packet.frames = static_cast<uint32_t>(whole / mFrameBytes);

  std::lock_guard lock(mQueueLock);
  mQueuedBytes += packet.bytes.size();
  mQueue.push_back(std::move(packet));
  // Drops the oldest packets past the byte cap but always keeps the newest, even when it alone
  // exceeds the cap.
  while (mQueuedBytes > mMaxQueuedBytes && mQueue.size() > 1) {
    mQueuedBytes -= mQueue.front().bytes.size();
    mQueue.pop_front();
  }
  mSignalled = true;
  mWake.notify_one();
}

} // namespace

// The PulseAudio build of the engine factory.
std::unique_ptr<CaptureEngine> makeLoopbackEngine() {
  return std::make_unique<PulseEngine>();
}

} // namespace tirn::audio
