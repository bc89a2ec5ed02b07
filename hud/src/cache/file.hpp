// File-system access of the cache scheme, one implementation per platform.
#pragma once

#include <cstdint>
#include <string>

namespace tirnhud {

enum class CacheReadStatus {
  Ok,
  NotFound,   // vanished after the checks
  TooLarge,   // above the limit, or grew past it while being read
  NotRegular, // a folder, pipe, device or socket: never an image
  Escaped,    // the file opened is no longer inside the root (swapped meanwhile)
  Failed,     // any other error, described in `error`
};

struct CacheReadResult {
  CacheReadStatus status = CacheReadStatus::Failed;
  std::string bytes;
  std::string error;
};

// Opens the canonical path without following a final link and without
// blocking on special files, checks that the opened file still lies under
// `canonicalRoot`, and reads at most `limit` + 1 bytes.
CacheReadResult readCacheFile(const std::string &canonical, const std::string &canonicalRoot,
                              std::uint64_t limit);

} // namespace tirnhud
