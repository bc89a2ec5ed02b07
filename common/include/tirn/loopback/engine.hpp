// The process-loopback capture engine: one loopback stream, driven step by
// step by its user (the audio helper's capture loop, the capture daemon's
// loopback source element). One implementation per platform:
//   loopback_engine_win.cpp    WASAPI process loopback through
//                              ActivateAudioInterfaceAsync on the virtual
//                              device "VAD\Process_Loopback", event-driven,
//                              COM in the multithreaded apartment;
//   loopback_engine_pulse.cpp  the default PulseAudio sink's monitor through
//                              libpulse: there is no per-process capture, so
//                              the whole system is captured and notices() says
//                              the target was not honoured.
#pragma once

#include <tirn/loopback/format.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tirn::audio {

// The result of one step: ok, or the system's text for why it failed.
class Step {
public:
  static Step ok() { return Step(); }
  static Step failed(std::string error) { return Step(std::move(error)); }
  explicit operator bool() const { return !mError; }
  const std::string &error() const { return *mError; }

private:
  Step() = default;
  explicit Step(std::string error) : mError(std::move(error)) {}
  std::optional<std::string> mError;
};

// One captured packet, valid until it is released.
struct Packet {
  const uint8_t *data = nullptr;
  uint32_t frames = 0;
  // The engine marks the packet as silence: its bytes are not to be used.
  bool silent = false;
};

enum class Wake { Signalled, TimedOut };

// A loopback capture stream, used by one thread only (an engine may run
// threads of its own behind it). Steps are called in declaration order.
class CaptureEngine {
public:
  virtual ~CaptureEngine() = default;
  virtual Step initializeThread() = 0;
  virtual Step activate(const LoopbackActivation &activation) = 0;
  virtual Step initialize(const WaveFormat &format) = 0;
  virtual Step createEvent() = 0;
  virtual Step openCaptureClient() = 0;
  virtual Step start() = 0;
  // Notes for standard error once the stream runs, such as targets this
  // system cannot honour.
  virtual std::vector<std::string> notices() const { return {}; }

  virtual Wake waitForPackets(std::chrono::milliseconds timeout) = 0;
  virtual Step nextPacketSize(uint32_t &frames) = 0;
  virtual Step getBuffer(Packet &packet) = 0;
  virtual Step releaseBuffer(uint32_t frames) = 0;
  // A failure to stop is of no interest at the end of the run.
  virtual void stop() = 0;
};

// This platform's engine.
std::unique_ptr<CaptureEngine> makeLoopbackEngine();

// How one drain of the waiting packets ended.
enum class DrainEnd {
  Empty,      // no packet is waiting any more
  SizeFailed, // asking for the next packet's size failed; the stream may go on
  ReadFailed, // getting or releasing a packet failed; the stream is over
};
struct Drained {
  DrainEnd end = DrainEnd::Empty;
  std::string error; // the system's text when a step failed
};

// Appends every waiting packet to `queue` (`frameBytes` bytes a frame) until
// none is left or a step fails. A packet flagged silent carries no usable
// sample values, but its length still counts: it is appended as zeros, so
// the stream stays continuous.
Drained drainPackets(CaptureEngine &engine, std::size_t frameBytes,
                     std::vector<std::uint8_t> &queue);

} // namespace tirn::audio
