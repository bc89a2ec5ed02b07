// The operating-system hooks of the audio helper. The core (audio_helper.hpp)
// owns the sequence, the messages and the loop; a platform layer performs
// single calls. The capture engine itself is common/'s (tirn/loopback/).
#pragma once

#include <tirn/loopback/engine.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::audio {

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
