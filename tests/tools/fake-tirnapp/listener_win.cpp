/*
 * Implements the Listener over Windows named pipes, where nothing waits between accepts: each
 * asyncAccept creates a new overlapped pipe instance at the path, hands it to the caller's stream
 * and waits for a client with ConnectNamedPipe. open and close only set a flag, and close also
 * closes the instance still waiting, which ends its accept with an error. The backlog is ignored.
 */
#include "listener.hpp"

#include <asio/post.hpp>
#include <asio/windows/overlapped_ptr.hpp>

#include <windows.h>

namespace tirn::testing::detail {

namespace {
constexpr DWORD kBufferSize = 65536;
}

struct Listener::Impl {
  Impl(asio::io_context &i, std::string p) : io(i), path(std::move(p)) {}
  asio::io_context &io;
  std::string path;
  bool open = false;
  Stream *pending = nullptr; // the instance waiting for a client
};

Listener::Listener(asio::io_context &io, std::string path, int)
    : mImpl(std::make_unique<Impl>(io, std::move(path))) {}
Listener::~Listener() = default;

void Listener::open() {
  mImpl->open = true;
}

void Listener::close() {
  mImpl->open = false;
  if (mImpl->pending) {
    std::error_code ec;
    mImpl->pending->close(ec); // cancels the waiting ConnectNamedPipe
    mImpl->pending = nullptr;
  }
}

bool Listener::isOpen() const {
  return mImpl->open;
}

void Listener::asyncAccept(Stream &stream, std::function<void(std::error_code)> done) {
  std::wstring name(mImpl->path.begin(), mImpl->path.end());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    // Posted instead of called here, so done runs from the io_context and never inside
    // asyncAccept.
    asio::post(mImpl->io, [done, ec] { done(ec); });
    return;
  }
  stream.assign(pipe);
  mImpl->pending = &stream;
  Impl *impl = mImpl.get();
  asio::windows::overlapped_ptr overlapped(mImpl->io,
                                           [impl, &stream, done](std::error_code ec, std::size_t) {
                                             // Cleared only if it still names this stream, because
                                             // close or a later accept may have replaced it.
                                             if (impl->pending == &stream)
                                               impl->pending = nullptr;
                                             done(ec);
                                           });
  BOOL ok = ConnectNamedPipe(stream.native_handle(), overlapped.get());
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  // On ERROR_IO_PENDING the completion arrives through the io_context, which takes over the
  // overlapped_ptr; ERROR_PIPE_CONNECTED means a client connected between creation and this call,
  // and counts as success.
  if (error == ERROR_IO_PENDING) {
    overlapped.release();
  } else if (error == ERROR_PIPE_CONNECTED || error == ERROR_SUCCESS) {
    overlapped.complete(std::error_code(), 0);
  } else {
    overlapped.complete(std::error_code(static_cast<int>(error), std::system_category()), 0);
  }
}

void closeStream(Stream &stream) {
  std::error_code ec;
  // Disconnects the client's end before the handle closes; skipped for a stream that was never
  // opened.
  if (stream.is_open())
    DisconnectNamedPipe(stream.native_handle());
  stream.close(ec);
}

} // namespace tirn::testing::detail
