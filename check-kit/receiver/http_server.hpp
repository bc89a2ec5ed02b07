// A small HTTP/1.1 server on 127.0.0.1 for the kit's WHIP receiver: one
// request per connection (the response closes it), requests served one at
// a time on the server's own thread. Enough for a WHIP publisher: a POST
// with its body, a DELETE, their answers with headers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace tirn::check {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers; // names lower-cased
  std::string body;

  std::string header(const std::string &lowerName) const;
};

struct HttpResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
};

class HttpServer {
public:
  using Handler = std::function<HttpResponse(const HttpRequest &)>;

  // Listens on 127.0.0.1:`port` (0 picks a free one) and serves on a thread
  // of its own until destroyed. Throws tirn::Error when it cannot listen.
  HttpServer(std::uint16_t port, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  std::uint16_t port() const { return mPort; }

  // The largest request body taken; a longer one is answered 413.
  static constexpr std::size_t kBodyLimit = 1 << 20;

private:
  struct State;
  std::unique_ptr<State> mState;
  std::uint16_t mPort = 0;
  std::thread mThread;
};

// Parses a request head ("METHOD PATH HTTP/1.x" and header lines, without
// the blank line); false when it is not one.
bool parseRequestHead(const std::string &head, HttpRequest &request);

// The bytes of a response (status line, headers with Content-Length and
// "Connection: close", body).
std::string responseText(const HttpResponse &response);

} // namespace tirn::check
