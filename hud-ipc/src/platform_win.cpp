// Windows layer: a named-pipe client on an overlapped handle that Asio
// drives through the I/O completion port.
#include <windows.h>

#include <thread>
#include <vector>

#include <asio/windows/stream_handle.hpp>

#include "platform.hpp"

#include <tirn/win/text.hpp>

namespace tirn::hudipc::detail {

namespace {

class HandleStream final : public PipeStream {
public:
  HandleStream(asio::io_context &io, HANDLE handle) : mHandle(io) { mHandle.assign(handle); }
  void asyncReadSome(asio::mutable_buffer buffer, Handler handler) override {
    mHandle.async_read_some(buffer, std::move(handler));
  }
  void asyncWriteSome(asio::const_buffer buffer, Handler handler) override {
    mHandle.async_write_some(buffer, std::move(handler));
  }
  void close() noexcept override {
    std::error_code ignored;
    mHandle.close(ignored);
  }

private:
  asio::windows::stream_handle mHandle;
};

using tirn::win::OwnedHandle;
using tirn::win::widen;

} // namespace

OpenResult openPipe(asio::io_context &io, const std::string &name, unsigned busyAttempts,
                    std::chrono::milliseconds busyDelay) {
  const std::wstring wide = widen(name); // c_str() supplies the terminating zero
  for (unsigned attempt = 1;; ++attempt) {
    // The server may identify the client but never act as it.
    OwnedHandle pipe{CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)};
    if (pipe) {
      try {
        return {std::make_unique<HandleStream>(io, pipe.release()), {}};
      } catch (const std::exception &e) {
        return {nullptr, e.what()};
      }
    }
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY)
      return {nullptr, std::system_category().message(static_cast<int>(error))};
    if (attempt >= busyAttempts)
      return {nullptr, "pipe stayed busy"};
    std::this_thread::sleep_for(busyDelay);
  }
}

// A server that closes its handle breaks the pipe; one that disconnects the
// instance leaves it "not connected". Both mean it is gone.
bool isPeerClosed(const std::error_code &error) noexcept {
  return error == asio::error::eof || error == asio::error::broken_pipe ||
         (error.category() == asio::system_category() &&
          error.value() == static_cast<int>(ERROR_PIPE_NOT_CONNECTED));
}

} // namespace tirn::hudipc::detail
