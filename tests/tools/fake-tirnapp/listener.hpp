// Where the fake tirnApp takes its clients from: a Unix domain socket on
// Linux, instances of a named pipe on Windows. The stream type is picked
// here; everything above it is the same on both.
//
// Threading: the server thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <asio/io_context.hpp>
#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/local/stream_protocol.hpp>
#endif

namespace tirn::testing::detail {

#ifdef _WIN32
using Stream = asio::windows::stream_handle;
#else
using Stream = asio::local::stream_protocol::socket;
#endif

class Listener {
public:
  Listener(asio::io_context &io, std::string path, int backlog);
  ~Listener();
  // Starts taking clients at `path` (a stale socket file is replaced).
  void open();
  // Stops; a pending accept ends with an error.
  void close();
  bool isOpen() const;
  // Connects the next client to `stream`; one accept at a time.
  void asyncAccept(Stream &stream, std::function<void(std::error_code)> done);

private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// Ends both directions and closes.
void closeStream(Stream &stream);

} // namespace tirn::testing::detail
