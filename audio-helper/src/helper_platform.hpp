// The operating-system hooks of the audio helper. The core (audio_helper.hpp)
// owns the sequence, the messages and the loop; a platform layer performs
// single calls.
#pragma once

#include "capture_format.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A loopback capture stream, used by the main thread only (an engine may run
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

// Standard input. Shared with the detached watcher thread, which may still
// be blocked in a read when the process ends, so it is reference-counted.
class InputSource {
public:
  virtual ~InputSource() = default;
  // Bytes read (at most `size`), 0 at end of stream, negative on failure.
  virtual long read(uint8_t *buffer, size_t size) = 0;
};

enum class WriteError { None, BrokenPipe, Other };

// Standard output, unbuffered: the core buffers.
class OutputSink {
public:
  virtual ~OutputSink() = default;
  // Writes all bytes or fails; on failure `error` holds the system's text.
  virtual WriteError writeAll(const uint8_t *data, size_t size, std::string &error) = 0;
};

class HelperPlatform {
public:
  virtual ~HelperPlatform() = default;
  // The process id owning the top-level window, 0 when there is none.
  virtual uint32_t windowOwner(int64_t hwnd) = 0;
  // Writes one line (a line feed is added) to standard error in one piece.
  virtual void diagnostic(std::string_view line) = 0;
  virtual std::shared_ptr<InputSource> input() = 0;
  virtual OutputSink &output() = 0;
  virtual std::unique_ptr<CaptureEngine> makeEngine() = 0;
};

} // namespace tirn::audio
