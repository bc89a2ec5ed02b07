/*
 * Keeps a bounded deque of message texts: record appends or merges, drainLine turns the contents
 * into one log line and resets entries, drop count and clock.
 */
#include "guards/message_ring.hpp"

#include <limits>

namespace tirnhud {

void MessageRing::record(std::string text, Clock::time_point at) {
  // Only consecutive equal texts merge, keeping the first time; e.g. A, A, B, A gives three
  // entries: A ×2, B, A. The count stops at the uint32 maximum.
  if (!mEntries.empty() && mEntries.back().text == text) {
    auto &count = mEntries.back().count;
    if (count < std::numeric_limits<std::uint32_t>::max())
      ++count;
    return;
  }
  // When full, the oldest entry goes and is counted, so the header's total is kept plus dropped.
  if (mEntries.size() == kCapacity) {
    mEntries.pop_front();
    ++mDropped;
  }
  mEntries.push_back(Entry{std::move(text), at, 1});
}

std::string MessageRing::drainLine(std::string_view cause, std::uint64_t generation,
                                   Clock::time_point now) {
  std::string line;
  if (!mEntries.empty()) {
    line = "window messages leading to " + std::string(cause) + " (" + std::to_string(generation) +
           ") [" + std::to_string(mEntries.size()) + "/" +
           std::to_string(mEntries.size() + mDropped) + "]: ";
    bool first = true;
    for (const auto &e : mEntries) {
      // Times are relative to the last drain or construction; a negative difference prints as 0.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - mSince).count();
      line += (first ? "+" : "; +") + std::to_string(ms < 0 ? 0 : ms) + "ms " + e.text;
      if (e.count > 1)
        line += " ×" + std::to_string(e.count);
      first = false;
    }
    if (mDropped > 0)
      line += " (" + std::to_string(mDropped) + " older messages dropped — the ring keeps " +
              std::to_string(kCapacity) + ")";
  }
  mEntries.clear();
  mDropped = 0;
  mSince = now;
  return line;
}

} // namespace tirnhud
