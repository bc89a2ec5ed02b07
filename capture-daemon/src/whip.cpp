#include "whip.hpp"

#include <curl/curl.h>
#include <tirn/owned.hpp>

#include <memory>
#include <mutex>

namespace tirncap::whip {
namespace {

using CurlPtr = tirn::Owned<CURL, curl_easy_cleanup>;
using SlistPtr = tirn::Owned<curl_slist, curl_slist_free_all>;
using UrlPtr = tirn::Owned<CURLU, curl_url_cleanup>;

void freeCurlText(char *text) {
  curl_free(text);
}
using CurlTextPtr = tirn::Owned<char, freeCurlText>;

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

// A non-zero answer makes libcurl end the transfer.
int checkCancel(void *cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool> *>(cancel)->load() ? 1 : 0;
}

// The server is checked against the given PEM set only: handed over as a
// blob, it replaces every store the TLS library would otherwise read (the
// system bundle on Linux; on Windows, Schannel then builds the chain with
// these roots as its exclusive root store).
void setTrustRoots(CURL *h, std::string_view roots) {
  if (roots.empty()) {
    roots = builtInRoots().pem;
  }
  curl_blob blob{const_cast<char *>(roots.data()), roots.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
#ifdef _WIN32
  // A revocation server the network does not let through must not make
  // every publish fail ("unable to check revocation"); a certificate that
  // is known to be revoked is still refused.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
}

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
void addHeader(SlistPtr &list, std::string_view name, std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw HttpError("invalid value for header " + std::string(name));
    }
  }
  std::string line = std::string(name) + ": " + std::string(value);
  // On success the list grows in place (its head stays); on failure it is
  // left as it was.
  curl_slist *grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    throw HttpError("out of memory building headers");
  }
  if (!list) {
    list.reset(grown);
  }
}

Response perform(const char *method, const std::string &url, const std::string &token,
                 const std::string *body, const RequestOptions &options) {
  globalInit();
  CurlPtr curl(curl_easy_init());
  if (!curl) {
    throw HttpError("curl_easy_init failed", true);
  }
  SlistPtr headers;
  if (body != nullptr) {
    addHeader(headers, "Content-Type", "application/sdp");
  }
  addHeader(headers, "Authorization", "Bearer " + token);

  Response response;
  BodySink sink;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL *h = curl.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  setTrustRoots(h, options.roots);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (options.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkCancel);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(options.cancel));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  long version = CURL_HTTP_VERSION_NONE;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  response.httpVersion = version == CURL_HTTP_VERSION_2_0    ? 2
                         : version == CURL_HTTP_VERSION_NONE ? 0
                                                             : 1;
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
  char *raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlTextPtr resolved(raw);
  return std::string(resolved.get());
}

Response post(const std::string &url, const std::string &token, const std::string &sdp,
              const RequestOptions &options) {
  return perform("POST", url, token, &sdp, options);
}

Response del(const std::string &url, const std::string &token, const RequestOptions &options) {
  return perform("DELETE", url, token, nullptr, options);
}

} // namespace tirncap::whip
