/*
 * Serves HTTP/1.1 on the loopback address from one background thread, handling one connection at a
 * time. The thread accepts a socket and serveOne reads the head up to the blank line.
 * parseRequestHead splits that head into method, path and lower-cased headers, and the body is
 * then read by Content-Length. The handler's response is serialised by responseText and written,
 * and the socket is shut down. The constructor, the thread and the destructor share the State
 * block: the destructor raises the stopping flag and connects once to itself, so the blocked
 * accept returns and the thread ends before the acceptor closes.
 */
#include "http_server.hpp"

#include <tirn/error.hpp>
#include <tirn/http_status.hpp>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <sstream>

namespace tirn::check {
namespace {

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Drops leading spaces and tabs and trailing spaces, tabs and CR. A value of only "\r" gives begin
// 0 and end npos, so the length wraps to 0 and the result is empty.
std::string trim(const std::string &text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Caps the bytes read_until may gather while it looks for the blank line; a longer head makes the
// read fail, and it is answered 400.
constexpr std::size_t kHeadLimit = 16 * 1024;

} // namespace

std::string HttpRequest::header(const std::string &lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

bool parseRequestHead(const std::string &head, HttpRequest &request) {
  std::istringstream lines(head);
  std::string line;
  if (!std::getline(lines, line))
    return false;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  std::istringstream first(line);
  std::string version;
  // Words after the version are not read, so "GET / HTTP/1.1 x" still parses.
  if (!(first >> request.method >> request.path >> version) || version.rfind("HTTP/1.", 0) != 0)
    return false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      return false;
    // A repeated header name keeps its last value.
    request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return true;
}

std::string responseText(const HttpResponse &response) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(tirn::http::reasonPhrase(response.status)) + "\r\n";
  for (const auto &[name, value] : response.headers)
    text += name + ": " + value + "\r\n";
  // The length always comes from the body and follows the handler's headers, which the map writes
  // in name order.
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += response.body;
  return text;
}

struct HttpServer::State {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  Handler handler;
  std::atomic<bool> stopping{false};
};

namespace {

// Reads one request from `socket` and answers it; a malformed or oversized
// request is answered 400 or 413.
void serveOne(asio::ip::tcp::socket &socket, const HttpServer::Handler &handler) {
  asio::error_code ec;
  std::string data;
  // read_until may read past the blank line. headEnd counts the bytes up to and including
  // "\r\n\r\n", and any bytes after it already in data are the start of the body.
  const std::size_t headEnd =
      asio::read_until(socket, asio::dynamic_buffer(data, kHeadLimit), "\r\n\r\n", ec);
  HttpResponse response;
  HttpRequest request;
  // headEnd - 2 drops one CRLF of the terminator, so the last header line keeps its own. When ec
  // is set, the parse is never reached.
  if (ec || !parseRequestHead(data.substr(0, headEnd - 2), request)) {
    response.status = 400;
  } else {
    const std::string length = request.header("content-length");
    std::size_t want = 0;
    // An absent header leaves want at 0 and no body is read. Size is checked before trailing
    // characters: "5000000" gives 413, while "12x" gives 400.
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), want);
    if (!length.empty() &&
        (error == std::errc::result_out_of_range || want > HttpServer::kBodyLimit)) {
      response.status = 413;
    } else if (!length.empty() && (error != std::errc() || end != length.data() + length.size())) {
      response.status = 400;
    } else {
      // Only the missing bytes are read: with headEnd 120, want 50 and 150 bytes already held, 20
      // more are read.
      if (data.size() < headEnd + want)
        asio::read(socket, asio::dynamic_buffer(data),
                   asio::transfer_exactly(headEnd + want - data.size()), ec);
      if (ec) {
        response.status = 400;
      } else {
        // Bytes past the declared length are ignored.
        request.body = data.substr(headEnd, want);
        response = handler(request);
      }
    }
  }
  // Write and shutdown errors are ignored; each connection gets exactly one answer and is closed.
  asio::write(socket, asio::buffer(responseText(response)), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

} // namespace

HttpServer::HttpServer(std::uint16_t port, Handler handler) : mState(std::make_unique<State>()) {
  mState->handler = std::move(handler);
  asio::error_code ec;
  const asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), port);
  mState->acceptor.open(where.protocol(), ec);
  if (!ec)
    mState->acceptor.bind(where, ec);
  if (!ec)
    mState->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw tirn::Error("could not listen on 127.0.0.1:" + std::to_string(port), {ec.message()});
  mPort = mState->acceptor.local_endpoint().port();
  // The thread holds a raw State pointer, which stays valid because the destructor joins before
  // mState is released.
  mThread = std::thread([state = mState.get()] {
    for (;;) {
      asio::ip::tcp::socket socket(state->io);
      asio::error_code error;
      state->acceptor.accept(socket, error);
      if (state->stopping)
        return;
      // A failed accept is skipped and the loop waits for the next connection.
      if (error)
        continue;
      serveOne(socket, state->handler);
    }
  });
}

HttpServer::~HttpServer() {
  // A blocked accept does not wake when the socket closes on every
  // platform: a connection of our own wakes it, and the flag ends the loop.
  mState->stopping = true;
  asio::error_code ec;
  asio::ip::tcp::socket wake(mState->io);
  wake.connect({asio::ip::make_address("127.0.0.1"), mPort}, ec);
  if (mThread.joinable())
    mThread.join();
  // The acceptor is closed only after the join, so the thread never uses it closed.
  mState->acceptor.close(ec);
}

} // namespace tirn::check
