// The frames kept for the page: every frame forwarded as `hud://ipc` gets the
// next forward number `n`; all but transient ones are queued so a page that
// (re)loads can catch up. A "hello" starts the story again, state types keep
// only their newest frame, and the queue is bounded by entries and bytes.
//
// Thread-safe: one lock, held only to number and store a frame or to copy the
// queue, never while the frame is emitted.
#pragma once

#include "platform/json.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace tirnhud {

inline constexpr std::size_t kBacklogMaxEntries = 4096;
inline constexpr std::size_t kBacklogMaxBytes = 33'554'432; // 32 MiB of frame text

bool isTransientType(std::string_view t);
bool isStateType(std::string_view t);

struct BacklogSnapshot {
  Json frames = Json::array(); // [{"n", "frame"}], oldest first
  bool overflowed = false;
  Json toJson() const;
};

class Backlog {
public:
  explicit Backlog(std::size_t maxEntries = kBacklogMaxEntries,
                   std::size_t maxBytes = kBacklogMaxBytes)
      : mMaxEntries(maxEntries), mMaxBytes(maxBytes) {}

  // Numbers the frame and keeps it as the rules say; `size` is the length of
  // its compact JSON text. Returns the frame's forward number.
  std::uint64_t record(const Json &frame, std::size_t size);

  BacklogSnapshot snapshot() const;

  std::size_t entries() const;
  std::size_t bytes() const;

private:
  struct Entry {
    Json frame;
    std::string t; // the frame's type, kept for the state-type pass
    std::uint64_t n;
    std::size_t size;
  };

  const std::size_t mMaxEntries;
  const std::size_t mMaxBytes;
  mutable std::mutex mLock; // guards everything below
  std::uint64_t mCounter = 0;
  std::deque<Entry> mQueue;
  std::size_t mBytes = 0;
  bool mOverflowed = false;
};

} // namespace tirnhud
