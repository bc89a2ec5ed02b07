// A process-loopback capture engine that plays a script instead of a sound
// card, for tests of what drives an engine (tirn/loopback/engine.hpp).
//
// It delivers one packet of `packetFrames` frames every `period` of real
// time once started; frame n of the stream carries the value n in every
// channel (exact in 32-bit float up to 2^24 frames), so a reader can tell
// lost, repeated or reordered audio from the values alone. It records every
// call, with the threads that made them, in a record the test keeps after
// the engine is gone.
#pragma once

#include <tirn/loopback/engine.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tirn::testing {

struct EngineScript {
  // The step that fails with `failure` ("initializeThread", "activate",
  // "initialize", "createEvent", "openCaptureClient", "start"); empty: none.
  std::string failAt;
  std::string failure = "scripted failure";
  std::chrono::milliseconds period{10};
  std::uint32_t packetFrames = 480;
  // After this many packets nothing more is delivered (a silent process);
  // 0: no end.
  std::uint32_t packetsBeforeSilence = 0;
  // Getting this packet (1-based) fails with `failure`; 0: never.
  std::uint32_t failReadAt = 0;
};

struct EngineRecord {
  mutable std::mutex mutex;
  std::vector<std::string> calls;    // step names in call order
  std::set<std::thread::id> threads; // every thread that called the engine
  tirn::audio::LoopbackActivation activation;
  tirn::audio::WaveFormat format;
  int created = 0;
  int destroyed = 0;

  std::vector<std::string> callList() const {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class ScriptedEngine final : public tirn::audio::CaptureEngine {
public:
  ScriptedEngine(EngineScript script, std::shared_ptr<EngineRecord> record);
  ~ScriptedEngine() override;

  tirn::audio::Step initializeThread() override;
  tirn::audio::Step activate(const tirn::audio::LoopbackActivation &activation) override;
  tirn::audio::Step initialize(const tirn::audio::WaveFormat &format) override;
  tirn::audio::Step createEvent() override;
  tirn::audio::Step openCaptureClient() override;
  tirn::audio::Step start() override;
  tirn::audio::Wake waitForPackets(std::chrono::milliseconds timeout) override;
  tirn::audio::Step nextPacketSize(std::uint32_t &frames) override;
  tirn::audio::Step getBuffer(tirn::audio::Packet &packet) override;
  tirn::audio::Step releaseBuffer(std::uint32_t frames) override;
  void stop() override;

private:
  tirn::audio::Step step(const char *name);

  EngineScript mScript;
  std::shared_ptr<EngineRecord> mRecord;
  std::chrono::steady_clock::time_point mStarted;
  std::uint32_t mChannels = 0;
  std::uint32_t mDelivered = 0; // packets handed out
  bool mReady = false;          // a packet is waiting
  std::uint64_t mNextFrame = 0;
  std::vector<float> mBuffer;
};

} // namespace tirn::testing
