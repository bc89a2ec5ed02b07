// Linux layer: POSIX standard streams, X11 window owners and the PulseAudio
// engine.
#include "platform.hpp"

#include <tirn/loopback/engine.hpp>

#include "window_x11.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tirn::audio {
namespace {

class StdinSource final : public InputSource {
public:
  // Retries reads interrupted by a signal; otherwise returns read's result as is: 0 at end of
  // file, -1 on any other error.
  long read(uint8_t *buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, size);
      if (n < 0 && errno == EINTR)
        continue;
      return static_cast<long>(n);
    }
  }
};

class StdoutSink final : public OutputSink {
public:
  // Loops because write may take only part of the buffer: 64 KiB offered and 16 KiB taken leaves
  // 48 KiB for the next call. EPIPE comes back as an error only because the constructor ignores
  // SIGPIPE.
  WriteError writeAll(const uint8_t *data, size_t size, std::string &error) override {
    while (size > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, data, size);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (errno == EPIPE)
          return WriteError::BrokenPipe;
        error = std::strerror(errno);
        return WriteError::Other;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return WriteError::None;
  }
};

class LinuxHelperPlatform final : public HelperPlatform {
public:
  LinuxHelperPlatform() {
    // A closed output pipe must come back as EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
  }

  uint32_t windowOwner(int64_t hwnd) override { return x11WindowOwner(hwnd); }

  // The line feed is appended first so the whole line goes out in as few writes as possible; a
  // zero or failed write drops the rest without a word.
  void diagnostic(std::string_view line) override {
    std::string text(line);
    text += '\n';
    const char *data = text.data();
    size_t size = text.size();
    while (size > 0) {
      const ssize_t n = ::write(STDERR_FILENO, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Each call makes a new source; it holds no state and reads descriptor 0 directly.
  std::shared_ptr<InputSource> input() override { return std::make_shared<StdinSource>(); }
  OutputSink &output() override { return mOutput; }
  std::unique_ptr<CaptureEngine> makeEngine() override { return makeLoopbackEngine(); }

private:
  StdoutSink mOutput;
};

} // namespace

std::unique_ptr<HelperPlatform> makeHelperPlatform() {
  return std::make_unique<LinuxHelperPlatform>();
}

} // namespace tirn::audio
