// The window-message ring of the guards' diagnostics: what reached the HUD
// window's procedure between two transition logs. At most 256 entries; a text
// equal to the newest entry's only counts up that entry, and when the ring is
// full the oldest entry is dropped and counted. The transition log empties it.
//
// Threading: not synchronised. The ring belongs to the UI thread (the window
// procedure and the transition log both run there).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tirnhud {

class MessageRing {
public:
  using Clock = std::chrono::steady_clock;
  // Enough for the burst of messages one show or panel change causes.
  static constexpr std::size_t kCapacity = 256;

  struct Entry {
    std::string text;
    Clock::time_point at;    // first arrival of this run of equal texts
    std::uint32_t count = 1; // saturates
  };

  explicit MessageRing(Clock::time_point since = Clock::now()) : mSince(since) {}

  void record(std::string text, Clock::time_point at = Clock::now());

  bool empty() const { return mEntries.empty(); }
  const std::deque<Entry> &entries() const { return mEntries; }
  // Entries lost to the capacity since the ring was last emptied.
  std::uint64_t dropped() const { return mDropped; }

  // The line the transition log writes for `cause`, or "" when the ring is
  // empty; empties the ring and restarts its clock at `now`:
  // "window messages leading to {cause} ({generation}) [{shown}/{total}]:
  // +{ms}ms {text}; +{ms}ms {text} ×{count}" and, when entries were lost,
  // " ({n} older messages dropped — the ring keeps 256)". {ms} counts from
  // the previous emptying; {total} is the entries kept plus those dropped.
  std::string drainLine(std::string_view cause, std::uint64_t generation,
                        Clock::time_point now = Clock::now());

private:
  std::deque<Entry> mEntries;
  std::uint64_t mDropped = 0;
  Clock::time_point mSince;
};

} // namespace tirnhud
