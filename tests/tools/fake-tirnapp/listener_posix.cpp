/*
 * Implements the Linux Listener on an asio local stream acceptor whose open, bind and listen throw
 * on failure: open replaces any socket file at the path and listens with the given backlog, close
 * shuts the acceptor and deletes the file, and accepts pass straight through.
 */
#include "listener.hpp"

#include <filesystem>

namespace tirn::testing::detail {

struct Listener::Impl {
  Impl(asio::io_context &io, std::string p, int b) : acceptor(io), path(std::move(p)), backlog(b) {}
  asio::local::stream_protocol::acceptor acceptor;
  std::string path;
  int backlog;
};

Listener::Listener(asio::io_context &io, std::string path, int backlog)
    : mImpl(std::make_unique<Impl>(io, std::move(path), backlog)) {}
Listener::~Listener() = default;

void Listener::open() {
  std::error_code ec;
  // The error is ignored so a missing file is fine; a file left at the path would make bind fail.
  std::filesystem::remove(mImpl->path, ec);
  mImpl->acceptor.open(asio::local::stream_protocol());
  mImpl->acceptor.bind(asio::local::stream_protocol::endpoint(mImpl->path));
  mImpl->acceptor.listen(mImpl->backlog);
}

void Listener::close() {
  std::error_code ec;
  mImpl->acceptor.close(ec);
  std::filesystem::remove(mImpl->path, ec);
}

bool Listener::isOpen() const {
  return mImpl->acceptor.is_open();
}

void Listener::asyncAccept(Stream &stream, std::function<void(std::error_code)> done) {
  mImpl->acceptor.async_accept(stream, std::move(done));
}

void closeStream(Stream &stream) {
  std::error_code ec;
  // Shutdown first so the peer sees end of stream; errors are dropped because the stream may
  // already be gone.
  stream.shutdown(asio::socket_base::shutdown_both, ec);
  stream.close(ec);
}

} // namespace tirn::testing::detail
