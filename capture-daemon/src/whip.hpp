// WHIP over HTTP: the endpoint URL, the POST of the offer, the resource
// Location and the DELETE of the session.
//
// The HTTP calls are blocking (libcurl easy interface) and are meant to run on
// a thread that may block; every function here is thread-safe and shares no
// state between calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tirn/http_status.hpp>

namespace tirncap::whip {

// Initialises the HTTP client library once per process (the first request
// does so otherwise). Any thread.
void prepare();

// "{server}/{path}/{channel}": trailing "/" of the server and leading and
// trailing "/" of the ingest path removed, the channel as given; no escaping.
std::string endpointUrl(std::string_view server, std::string_view ingestPath,
                        std::string_view channel);

// The session resource from a "Location" header: absent when the header is
// absent or holds a byte other than TAB or 0x20..0x7E; as it stands when it is
// longer than 3 bytes and begins with "http" or when the endpoint itself does
// not parse as a URL; otherwise resolved as a reference against the endpoint
// (absent when that fails).
std::optional<std::string> resolveLocation(const std::optional<std::string> &header,
                                           const std::string &endpoint);

// The standard reason phrase of an HTTP status ("" when it has none).
using tirn::http::reasonPhrase;

// Bodies of WHIP answers and error pages are a few kilobytes; reading stops
// here so a broken or hostile server cannot fill the memory.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct Response {
  long status = 0;
  std::string body;
  std::optional<std::string> location; // raw "Location" header, when present
  int httpVersion = 0;                 // 1 (HTTP/1.x) or 2, as negotiated; 0 when unknown
};

// Failure of the request itself (client creation, URL, header value, name
// resolution, connection, TLS, time-out). `clientCreation` marks a client that
// could not be created at all; `partial` holds the status and Location when
// the response head arrived but its body could not be read; `bodyTooLarge`
// marks a body cut at kMaxBodyBytes (then `partial` holds its first part).
class HttpError : public std::exception {
public:
  explicit HttpError(std::string message, bool clientCreation = false)
      : mMessage(std::move(message)), mClientCreation(clientCreation) {}
  HttpError(std::string message, Response partial, bool bodyTooLarge = false)
      : mMessage(std::move(message)), mClientCreation(false), mBodyTooLarge(bodyTooLarge),
        mPartial(std::move(partial)) {}
  const char *what() const noexcept override { return mMessage.c_str(); }
  bool clientCreation() const noexcept { return mClientCreation; }
  bool bodyTooLarge() const noexcept { return mBodyTooLarge; }
  const std::optional<Response> &partial() const noexcept { return mPartial; }

private:
  std::string mMessage;
  bool mClientCreation;
  bool mBodyTooLarge = false;
  std::optional<Response> mPartial;
};

// The public root certificates a server must chain to: the Mozilla root
// program's list, embedded at build time, so that neither an administrator's
// nor anybody else's additions to the system's store are trusted. `pem` is
// the concatenated PEM set, `date` the list's release (YYYY-MM-DD).
struct TrustRoots {
  std::string_view pem;
  std::string_view date;
  std::size_t count = 0;
};
const TrustRoots &builtInRoots();

// How one request runs.
struct RequestOptions {
  // Bounds the whole exchange, from the start of the connection to the last
  // byte of the response; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // When set (by another thread), the transfer ends at once with an error.
  const std::atomic<bool> *cancel = nullptr;
  // The roots an "https" server must chain to; the built-in set when empty.
  std::string_view roots;
};

// POST {url} with "Content-Type: application/sdp", "Authorization: Bearer
// {token}" and the offer as body. Throws HttpError.
Response post(const std::string &url, const std::string &token, const std::string &sdp,
              const RequestOptions &options);

// DELETE {url} with "Authorization: Bearer {token}" and no body. Throws
// HttpError.
Response del(const std::string &url, const std::string &token, const RequestOptions &options = {});

} // namespace tirncap::whip
