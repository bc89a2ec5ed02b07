/*
 * Serves local image files for the HUD webview's cache scheme. handleCacheRequest checks the
 * webview label and hands the request to a worker pool. There, serveCacheRequest decodes the URL
 * path and runs serveUnderSession through the session registry's withRoots; it checks the path
 * against the session's roots, reads it with readCacheFile and sniffs its bytes. A refusal becomes
 * an error status plus a report that is capped per session, while a missing file or a failed read
 * answers 404 or 500 without a report. Every response carries Cache-Control: no-store.
 */
#include "cache/protocol.hpp"

#include "cache/file.hpp"
#include "cache/mime_sniff.hpp"
#include "platform/log.hpp"

#include <tirn/local_path.hpp>
#include <tirn/url_path.hpp>
#include <tirn/utf8.hpp>

namespace tirnhud {

namespace {

// Value of one hex digit in either case, or -1, which percentDecode treats as "not an escape".
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Error answers carry no body, only the status and the no-store header.
CacheResponse errorResponse(int status) {
  CacheResponse out;
  out.status = status;
  out.headers = {{"Cache-Control", "no-store"}};
  return out;
}

struct Refusal {
  std::string reason;
  int status;
  std::string shown;
};

void reportRefusal(const Refusal &refusal, CacheContext &context) {
  // fetch_add returns the count before this refusal, so only the first kCacheReportsPerSession
  // refusals are logged and sent. Later ones still get their error status.
  if (context.refusalsReported.fetch_add(1) >= kCacheReportsPerSession) {
    return;
  }
  logWarn("hudcache: refused " + refusal.shown + " (" + refusal.reason + ")");
  if (context.sendReport) {
    Json data = Json::object();
    data["path"] = refusal.shown;
    data["reason"] = refusal.reason;
    Json frame = Json::object();
    frame["t"] = "log";
    frame["level"] = "warn";
    frame["msg"] = "hudcache refused a local path";
    frame["data"] = std::move(data);
    try {
      context.sendReport(std::move(frame));
    } catch (...) {
      // A report that cannot be queued is dropped; the answer still goes out.
    }
  }
}

// The checks and the read, under the shared side of the session lock.
// Answers either a response or a refusal.
struct Outcome {
  std::optional<CacheResponse> response;
  std::optional<Refusal> refusal;
};

// Four checks come before any read: the roots exist, the path is absolute, it lies textually under
// an allowed root, and its canonical form lies under the canonical root. readCacheFile then
// repeats the containment check on the file it opened.
Outcome serveUnderSession(const std::string &path, const SessionRoots *roots) {
  const auto refuse = [&](const char *reason, int status) {
    return Outcome{std::nullopt, Refusal{reason, status, shownPath(path)}};
  };
  if (roots == nullptr || roots->canonicalRoot.empty()) {
    return refuse(kReasonOutside, 403);
  }
  if (!tirn::isAbsolutePath(path)) {
    return refuse(kReasonOutside, 403);
  }
  bool textual = false;
  for (const auto &root : roots->allowedRoots) {
    if (tirn::startsWithComponents(path, root)) {
      textual = true;
      break;
    }
  }
  if (!textual) {
    return refuse(kReasonOutside, 403);
  }
  const auto canonical = tirn::canonicalPath(path);
  if (!canonical || !tirn::startsWithComponents(*canonical, roots->canonicalRoot)) {
    return refuse(kReasonOutside, 403);
  }
  CacheReadResult read = readCacheFile(*canonical, roots->canonicalRoot, kCacheMaxFileBytes);
  // NotFound and Failed are answered without a refusal, so they are neither counted nor reported.
  switch (read.status) {
  case CacheReadStatus::Ok:
    break;
  case CacheReadStatus::NotFound:
    return Outcome{errorResponse(404), std::nullopt};
  case CacheReadStatus::TooLarge:
    return refuse(kReasonTooLarge, 413);
  case CacheReadStatus::NotRegular:
    return refuse(kReasonNotImage, 415);
  case CacheReadStatus::Escaped:
    return refuse(kReasonOutside, 403);
  case CacheReadStatus::Failed:
    logWarn("hudcache: read failed: " + read.error);
    return Outcome{errorResponse(500), std::nullopt};
  }
  const auto mime = detectImageMime(
      std::span(reinterpret_cast<const std::uint8_t *>(read.bytes.data()), read.bytes.size()));
  // The type comes from the bytes alone, never from the file name.
  if (!mime || !isServableImageType(*mime)) {
    return refuse(kReasonNotImage, 415);
  }
  CacheResponse ok;
  ok.status = 200;
  // nosniff holds the browser to the sniffed type, and the sandboxing policy gives the body no
  // scripts or other loads.
  ok.headers = {{"Content-Type", *mime},
                {"Cache-Control", "no-store"},
                {"X-Content-Type-Options", "nosniff"},
                {"Content-Security-Policy", "default-src 'none'; sandbox"}};
  ok.body = std::move(read.bytes);
  return Outcome{std::move(ok), std::nullopt};
}

} // namespace

// Exact, case-sensitive match on the name; the first header with it wins.
std::optional<std::string> CacheResponse::header(std::string_view name) const {
  for (const auto &[key, value] : headers) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

// A '%' not followed by two hex digits is copied as it is. For example, "a%41b" decodes to "aAb",
// while "%zz" stays "%zz".
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Cuts the path to kCacheShownPathChars characters, counting each UTF-8 sequence by its lead byte,
// and replaces each C0 or C1 control character with '?' before the path goes into logs and
// reports.
std::string shownPath(std::string_view path) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < path.size() && chars < kCacheShownPathChars) {
    const auto c = static_cast<unsigned char>(path[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    len = std::min(len, path.size() - i);
    const bool c0 = c < 0x20 || c == 0x7F;
    // U+0080-U+009F are encoded C2 80 .. C2 9F.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(path[i + 1]) <= 0x9F;
    if (c0 || c1) {
      out.push_back('?');
    } else {
      out.append(path.substr(i, len));
    }
    i += len;
    ++chars;
  }
  return out;
}

CacheResponse serveCacheRequest(const CacheRequest &request, CacheContext &context) {
  if (request.method != "GET") {
    return errorResponse(405);
  }
  const std::string_view rawPath = tirn::urlPath(request.uri);
  // The leading '/' of the URL path is dropped, and a path without one becomes empty.
  const std::string path =
      percentDecode(rawPath.starts_with('/') ? rawPath.substr(1) : std::string_view{});
  Outcome outcome;
  // A NUL byte cannot be part of a file name; letting it through would cut
  // the path short inside the system calls.
  if (!tirn::isValidUtf8(path) || path.find('\0') != std::string::npos) {
    outcome.refusal = Refusal{kReasonUndecodable, 400, "<non-UTF-8 path>"};
  } else if (context.sessions == nullptr) {
    outcome.refusal = Refusal{kReasonOutside, 403, shownPath(path)};
  } else {
    outcome = context.sessions->withRoots(
        [&](const SessionRoots *roots) { return serveUnderSession(path, roots); });
  }
  if (outcome.refusal) {
    reportRefusal(*outcome.refusal, context);
    return errorResponse(outcome.refusal->status);
  }
  return std::move(*outcome.response);
}

void handleCacheRequest(CacheRequest request, std::shared_ptr<CacheContext> context,
                        tirn::WorkerPool &readers, std::function<void(CacheResponse)> respond) {
  // Only the HUD's own webview may read through the scheme.
  if (request.webviewLabel != kHudWebviewLabel) {
    respond(errorResponse(403));
    return;
  }
  // Read on the pool: a slow disk never holds the UI thread, and a burst of
  // requests waits its turn instead of starting a thread each.
  const bool queued = readers.post([request = std::move(request), context, respond] {
    CacheResponse response;
    try {
      response = serveCacheRequest(request, *context);
    } catch (const std::exception &e) {
      logWarn(std::string("hudcache: read failed: ") + e.what());
      response = errorResponse(500);
    }
    respond(std::move(response));
  });
  // post returns false when the pool takes no more work. The request is then answered at once with
  // 503 on this thread.
  if (!queued) {
    logWarn("hudcache: too many reads waiting, refusing the request");
    respond(errorResponse(503));
  }
}

} // namespace tirnhud
