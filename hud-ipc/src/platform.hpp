// Narrow hooks the portable client needs from the platform: opening the pipe
// and telling a closed peer. One implementation per platform (platform_posix.cpp,
// platform_win.cpp), picked by CMake.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>

namespace tirn::hudipc::detail {

// An open pipe connection driven by the client's io_context. Completion
// handlers run on that io_context. close() cancels pending operations (their
// handlers still run, with an error).
class PipeStream {
public:
  using Handler = std::function<void(std::error_code, std::size_t)>;

  virtual ~PipeStream() = default;
  virtual void asyncReadSome(asio::mutable_buffer buffer, Handler handler) = 0;
  virtual void asyncWriteSome(asio::const_buffer buffer, Handler handler) = 0;
  virtual void close() noexcept = 0;
};

struct OpenResult {
  std::unique_ptr<PipeStream> stream;
  std::string error; // when stream is null: "pipe stayed busy" or the system's text
};

// Opens the pipe named `name`, retrying a busy pipe `busyAttempts` times with
// `busyDelay` between attempts. Blocks the calling thread while it retries.
OpenResult openPipe(asio::io_context &io, const std::string &name, unsigned busyAttempts,
                    std::chrono::milliseconds busyDelay);

} // namespace tirn::hudipc::detail

namespace tirn::hudipc::detail {

// True when a read error only says that the server's end is gone (the
// client reports that as "server closed the connection").
bool isPeerClosed(const std::error_code &error) noexcept;

} // namespace tirn::hudipc::detail
