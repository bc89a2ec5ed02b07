#include "whip.hpp"

#include <curl/curl.h>
#include <tirn/owned.hpp>

#include <memory>
#include <mutex>

namespace tirncap::whip {
namespace {

#ifdef _WIN32
// Windows: libcurl checks through Schannel against the system's certificate
// store, so no bundle ships; none is named here (a named file would replace
// that store).
constexpr const char *kCaBundle = nullptr;
#else
// The Mozilla root list as shipped by ca-certificates; the server certificate
// is checked against it, never against a store the user may have altered.
constexpr const char *kCaBundle = "/etc/ssl/certs/ca-certificates.crt";
#endif

using CurlPtr = tirn::Owned<CURL, curl_easy_cleanup>;
using SlistPtr = tirn::Owned<curl_slist, curl_slist_free_all>;
using UrlPtr = tirn::Owned<CURLU, curl_url_cleanup>;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool printable(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) {
      return false;
    }
  }
  return true;
}

struct BodySink {
  std::string body;
  bool tooLarge = false;
};

// Returning less than was given makes libcurl end the transfer.
size_t appendBody(char *data, size_t size, size_t count, void *user) {
  auto *sink = static_cast<BodySink *>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > kMaxBodyBytes) {
    sink->body.append(data, kMaxBodyBytes - sink->body.size());
    sink->tooLarge = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// A header value that would end the header line early is refused rather than
// sent: it could smuggle further headers into the request.
void addHeader(curl_slist *&list, std::string_view name, std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw HttpError("invalid value for header " + std::string(name));
    }
  }
  std::string line = std::string(name) + ": " + std::string(value);
  curl_slist *grown = curl_slist_append(list, line.c_str());
  if (grown == nullptr) {
    throw HttpError("out of memory building headers");
  }
  list = grown;
}

Response perform(const char *method, const std::string &url, const std::string &token,
                 const std::string *body, std::chrono::milliseconds timeout) {
  globalInit();
  CurlPtr curl(curl_easy_init());
  if (!curl) {
    throw HttpError("curl_easy_init failed", true);
  }
  curl_slist *rawHeaders = nullptr;
  SlistPtr headers;
  try {
    if (body != nullptr) {
      addHeader(rawHeaders, "Content-Type", "application/sdp");
    }
    addHeader(rawHeaders, "Authorization", "Bearer " + token);
  } catch (...) {
    curl_slist_free_all(rawHeaders);
    throw;
  }
  headers.reset(rawHeaders);

  Response response;
  BodySink sink;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL *h = curl.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_CAINFO, kCaBundle);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  curl_header *location = nullptr;
  if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    response.location = location->value;
  }
  response.body = std::move(sink.body);
  if (sink.tooLarge) {
    throw HttpError(std::string(method) + " " + url + ": the response body exceeds " +
                        std::to_string(kMaxBodyBytes) + " bytes",
                    std::move(response), true);
  }
  if (rc != CURLE_OK) {
    std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
    std::string message = std::string(method) + " " + url + ": " + detail;
    if (response.status != 0) {
      response.body.clear();
      throw HttpError(std::move(message), std::move(response));
    }
    throw HttpError(std::move(message));
  }
  return response;
}

} // namespace

void prepare() {
  globalInit();
}

std::string endpointUrl(std::string_view server, std::string_view ingestPath,
                        std::string_view channel) {
  while (!server.empty() && server.back() == '/') {
    server.remove_suffix(1);
  }
  while (!ingestPath.empty() && ingestPath.front() == '/') {
    ingestPath.remove_prefix(1);
  }
  while (!ingestPath.empty() && ingestPath.back() == '/') {
    ingestPath.remove_suffix(1);
  }
  std::string url;
  url.reserve(server.size() + ingestPath.size() + channel.size() + 2);
  url.append(server).append("/").append(ingestPath).append("/").append(channel);
  return url;
}

std::optional<std::string> resolveLocation(const std::optional<std::string> &header,
                                           const std::string &endpoint) {
  if (!header || !printable(*header)) {
    return std::nullopt;
  }
  const std::string &location = *header;
  if (location.size() > 3 && location.starts_with("http")) {
    return location;
  }
  UrlPtr url(curl_url());
  if (!url) {
    return std::nullopt;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) {
    return location;
  }
  // Setting a reference on a handle that holds a URL resolves it against that
  // URL (RFC 3986, section 5).
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char *resolved = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string result = resolved;
  curl_free(resolved);
  return result;
}

std::string_view reasonPhrase(long status) {
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 413:
    return "Payload Too Large";
  case 415:
    return "Unsupported Media Type";
  case 422:
    return "Unprocessable Entity";
  case 429:
    return "Too Many Requests";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  default:
    return "";
  }
}

Response post(const std::string &url, const std::string &token, const std::string &sdp,
              std::chrono::milliseconds timeout) {
  return perform("POST", url, token, &sdp, timeout);
}

Response del(const std::string &url, const std::string &token, std::chrono::milliseconds timeout) {
  return perform("DELETE", url, token, nullptr, timeout);
}

} // namespace tirncap::whip
