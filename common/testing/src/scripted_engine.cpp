/*
 * Implements an audio engine for tests that follows a script instead of a device. Each lifecycle
 * call is logged into a shared EngineRecord under its mutex, together with the calling thread, and
 * fails if it is the script's failAt step. After start, packets fall due once per period.
 * waitForPackets marks a packet ready, getBuffer fills it with frame numbers, and releaseBuffer
 * counts it, which moves the next due time along.
 */
#include <tirn/testing/scripted_engine.hpp>

#include <cstring>

namespace tirn::testing {

using tirn::audio::Step;
using tirn::audio::Wake;

ScriptedEngine::ScriptedEngine(EngineScript script, std::shared_ptr<EngineRecord> record)
    : mScript(std::move(script)), mRecord(std::move(record)) {
  std::lock_guard lock(mRecord->mutex);
  ++mRecord->created;
}

ScriptedEngine::~ScriptedEngine() {
  std::lock_guard lock(mRecord->mutex);
  mRecord->threads.insert(std::this_thread::get_id());
  ++mRecord->destroyed;
}

Step ScriptedEngine::step(const char *name) {
  {
    std::lock_guard lock(mRecord->mutex);
    mRecord->calls.emplace_back(name);
    mRecord->threads.insert(std::this_thread::get_id());
  }
  // The names are compared as text, so failAt must equal a step's name exactly, such as
  // "activate".
  return mScript.failAt == name ? Step::failed(mScript.failure) : Step::ok();
}

Step ScriptedEngine::initializeThread() {
  return step("initializeThread");
}

Step ScriptedEngine::activate(const tirn::audio::LoopbackActivation &activation) {
  {
    std::lock_guard lock(mRecord->mutex);
    mRecord->activation = activation;
  }
  return step("activate");
}

Step ScriptedEngine::initialize(const tirn::audio::WaveFormat &format) {
  {
    std::lock_guard lock(mRecord->mutex);
    mRecord->format = format;
  }
  mChannels = format.channels;
  return step("initialize");
}

Step ScriptedEngine::createEvent() {
  return step("createEvent");
}

Step ScriptedEngine::openCaptureClient() {
  return step("openCaptureClient");
}

Step ScriptedEngine::start() {
  mStarted = std::chrono::steady_clock::now();
  return step("start");
}

Wake ScriptedEngine::waitForPackets(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mRecord->mutex);
    mRecord->threads.insert(std::this_thread::get_id());
  }
  const auto now = std::chrono::steady_clock::now();
  // A packetsBeforeSilence of zero means never silent. Otherwise, once that many packets are
  // delivered, waits only time out.
  const bool silent =
      mScript.packetsBeforeSilence != 0 && mDelivered >= mScript.packetsBeforeSilence;
  // Packet n, counted from 0, is due at start + period*(n+1). With a 10 ms period, the third
  // packet (mDelivered 2) is due 30 ms after start.
  const auto due = mStarted + mScript.period * (mDelivered + 1);
  // A packet that is ready but not yet released is signalled again without sleeping.
  if (mReady || (!silent && due <= now)) {
    mReady = true;
    return Wake::Signalled;
  }
  // When the next packet is due after the timeout, the call sleeps the whole timeout and reports
  // TimedOut, as a real wait would.
  if (silent || due > now + timeout) {
    std::this_thread::sleep_for(timeout);
    return Wake::TimedOut;
  }
  std::this_thread::sleep_until(due);
  mReady = true;
  return Wake::Signalled;
}

Step ScriptedEngine::nextPacketSize(std::uint32_t &frames) {
  frames = mReady ? mScript.packetFrames : 0;
  return Step::ok();
}

Step ScriptedEngine::getBuffer(tirn::audio::Packet &packet) {
  // failReadAt counts packets from 1: a value of 3 makes the third getBuffer fail, and zero never
  // fails.
  if (mScript.failReadAt != 0 && mDelivered + 1 == mScript.failReadAt) {
    return Step::failed(mScript.failure);
  }
  mBuffer.resize(std::size_t{mScript.packetFrames} * mChannels);
  for (std::uint32_t f = 0; f < mScript.packetFrames; ++f) {
    for (std::uint32_t c = 0; c < mChannels; ++c) {
      // Every channel of frame f holds the running frame index as a float, so a reader can check
      // order and gaps. The data stays valid until the next getBuffer resizes the buffer.
      mBuffer[std::size_t{f} * mChannels + c] = static_cast<float>(mNextFrame + f);
    }
  }
  packet.data = reinterpret_cast<const std::uint8_t *>(mBuffer.data());
  packet.frames = mScript.packetFrames;
  packet.silent = false;
  return Step::ok();
}

Step ScriptedEngine::releaseBuffer(std::uint32_t frames) {
  // Clearing ready makes nextPacketSize report 0 frames until waitForPackets marks the next
  // packet.
  mReady = false;
  ++mDelivered;
  mNextFrame += frames;
  return Step::ok();
}

void ScriptedEngine::stop() {
  step("stop");
}

} // namespace tirn::testing
