// Linux layer: the pipe is a Unix domain socket whose path is the pipe name.
// A server whose listen backlog is full refuses a non-blocking connect with
// EAGAIN; that is the busy answer, retried like a busy named pipe.
#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/local/stream_protocol.hpp>

#include "platform.hpp"

namespace tirn::hudipc::detail {

namespace {

// assign hands the connected non-blocking descriptor to the Asio socket, which then owns and
// closes it.
class SocketStream final : public PipeStream {
public:
  SocketStream(asio::io_context &io, int fd) : mSocket(io) {
    mSocket.assign(asio::local::stream_protocol(), fd);
  }
  void asyncReadSome(asio::mutable_buffer buffer, Handler handler) override {
    mSocket.async_read_some(buffer, std::move(handler));
  }
  void asyncWriteSome(asio::const_buffer buffer, Handler handler) override {
    mSocket.async_write_some(buffer, std::move(handler));
  }
  // Errors are discarded because close() is noexcept. Shutting down both directions first ends any
  // transfer still in flight.
  void close() noexcept override {
    std::error_code ignored;
    mSocket.shutdown(asio::socket_base::shutdown_both, ignored);
    mSocket.close(ignored);
  }

private:
  asio::local::stream_protocol::socket mSocket;
};

// Closes the descriptor on every early return. release() hands it over so it is not closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

} // namespace

OpenResult openPipe(asio::io_context &io, const std::string &name, unsigned busyAttempts,
                    std::chrono::milliseconds busyDelay) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, which the zero-initialised address already
  // supplies after the memcpy. An empty name is refused with the same message.
  if (name.empty() || name.size() >= sizeof(address.sun_path))
    return {nullptr, std::system_category().message(ENAMETOOLONG)};
  std::memcpy(address.sun_path, name.data(), name.size());

  for (unsigned attempt = 1;; ++attempt) {
    // Each attempt uses a fresh socket, and Fd closes the previous one.
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0)
      return {nullptr, std::system_category().message(errno)};
    if (::connect(sock.fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
      try {
        return {std::make_unique<SocketStream>(io, sock.release()), {}};
      } catch (const std::exception &e) {
        return {nullptr, e.what()};
      }
    }
    const int error = errno;
    if (error != EAGAIN && error != EWOULDBLOCK)
      return {nullptr, std::system_category().message(error)};
    // busyAttempts counts all attempts: with 1, a single busy answer ends in "pipe stayed busy",
    // and 0 behaves the same way.
    if (attempt >= busyAttempts)
      return {nullptr, "pipe stayed busy"};
    std::this_thread::sleep_for(busyDelay);
  }
}

// On this platform only end-of-file is taken to mean the server has gone.
bool isPeerClosed(const std::error_code &error) noexcept {
  return error == asio::error::eof;
}

} // namespace tirn::hudipc::detail
