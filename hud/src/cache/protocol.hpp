// The "hudcache" scheme: serves the current session's cached images to the
// HUD page. A request names an absolute file path; it is answered with the
// file only when the file lies inside the session's cache folder (checked on
// canonical paths, component by component), is at most 16 MiB and is a
// raster image. Everything else gets an HTTP status, and the first refusals
// of each session are logged and reported to tirnApp.
//
// This is a trust boundary: the page is web content and its requests are
// treated as hostile.
#pragma once

#include <tirn/worker_pool.hpp>

#include "cache/session_info.hpp"
#include "platform/json.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirnhud {

inline constexpr std::uint64_t kCacheMaxFileBytes = 16'777'216; // 16 MiB
inline constexpr unsigned kCacheReportsPerSession = 20;
inline constexpr std::size_t kCacheShownPathChars = 260;
inline constexpr const char *kHudWebviewLabel = "hud";

inline constexpr const char *kReasonUndecodable = "undecodable";
inline constexpr const char *kReasonOutside = "outside the session cache (or no session)";
inline constexpr const char *kReasonTooLarge = "file is larger than the cache limit";
inline constexpr const char *kReasonNotImage = "not a raster image";

struct CacheRequest {
  std::string webviewLabel;
  std::string method;
  std::string uri;
};

struct CacheResponse {
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body; // the file's bytes on success, empty otherwise
  std::optional<std::string> header(std::string_view name) const;
};

// What the handler needs from the rest of the host. Shared with the reader
// jobs, which may outlive the request that started them.
struct CacheContext {
  // Shared so that a reader thread still running at exit never sees it go.
  std::shared_ptr<const SessionStore> sessions;
  // Refusals reported since the last session change; atomic because every
  // reader thread takes a number.
  std::atomic<unsigned> refusalsReported{0};
  // Queues a report frame on the link without waiting (may be empty when the
  // host runs without IPC); its failure drops the report.
  std::function<void(Json)> sendReport;

  void resetRefusals() { refusalsReported.store(0); }
};

// --- pure pieces -----------------------------------------------------------

// Each "%" followed by two hexadecimal digits becomes that byte; any other
// "%" stays.
std::string percentDecode(std::string_view text);

// The path as shown in a refusal: at most 260 characters, control characters
// (U+0000-U+001F, U+007F-U+009F) replaced by "?". Expects valid UTF-8.
std::string shownPath(std::string_view path);

// --- the handler -------------------------------------------------------------

// Serves one request synchronously (the reader thread's work). Refusals are
// reported through the context.
CacheResponse serveCacheRequest(const CacheRequest &request, CacheContext &context);

// Entry point for the window shell: answers 403 at once for another webview,
// otherwise queues the read on `readers`, whose worker calls `respond`
// exactly once; 503 at once when the readers' queue is full.
void handleCacheRequest(CacheRequest request, std::shared_ptr<CacheContext> context,
                        tirn::WorkerPool &readers, std::function<void(CacheResponse)> respond);

// Reader threads and the requests that may wait for them: a few reads at
// once keep a disk busy; more would only queue inside it.
inline constexpr std::size_t kCacheReaderThreads = 2;
inline constexpr std::size_t kCacheReadsWaiting = 64;

} // namespace tirnhud
