// Windows layer: standard handles used directly (binary, no C runtime
// translation), window owners from user32 and the WASAPI process-loopback
// engine.
#include "platform.hpp"

#include <tirn/loopback/win_support.hpp>

#include <windows.h>

#include <cstdint>
#include <string>

namespace tirn::audio {
namespace {

class StdinSource final : public InputSource {
public:
  // The handle is looked up on every read. A missing handle counts as a failure and
  // ERROR_BROKEN_PIPE as end of stream, and the watcher stops capture on either.
  long read(uint8_t *buffer, size_t size) override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
      return -1;
    DWORD n = 0;
    if (!ReadFile(input, buffer, static_cast<DWORD>(size), &n, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1; // the writer closed the pipe
    return static_cast<long>(n);
  }
};

class StdoutSink final : public OutputSink {
public:
  WriteError writeAll(const uint8_t *data, size_t size, std::string &error) override {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (size > 0) {
      // Each WriteFile gets at most 0x40000000 bytes so the count fits a DWORD; a 3 GiB buffer
      // goes out as three such chunks, and a partial write advances by what was written.
      const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(output, data, chunk, &written, nullptr)) {
        const DWORD code = GetLastError();
        // ERROR_NO_DATA: the pipe is being closed.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA)
          return WriteError::BrokenPipe;
        // Any other failure becomes WriteError::Other with the system's message and code as its
        // text.
        error = win::errorText(HRESULT_FROM_WIN32(code));
        return WriteError::Other;
      }
      data += written;
      size -= written;
    }
    return WriteError::None;
  }
};

class WinHelperPlatform final : public HelperPlatform {
public:
  // pid stays 0 when the call fails or the handle names no window, and runAudioHelper treats 0 as
  // a failure.
  uint32_t windowOwner(int64_t hwnd) override {
    DWORD pid = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<intptr_t>(hwnd)), &pid);
    return pid;
  }

  // One WriteFile call carries the line with its line feed, so the line reaches standard error in
  // one piece.
  void diagnostic(std::string_view line) override {
    std::string text(line);
    text += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  }

  std::shared_ptr<InputSource> input() override { return std::make_shared<StdinSource>(); }
  OutputSink &output() override { return mOutput; }
  std::unique_ptr<CaptureEngine> makeEngine() override { return makeLoopbackEngine(); }

private:
  StdoutSink mOutput;
};

} // namespace

std::unique_ptr<HelperPlatform> makeHelperPlatform() {
  return std::make_unique<WinHelperPlatform>();
}

} // namespace tirn::audio
