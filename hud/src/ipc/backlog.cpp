/*
 * Classifies frames by their "t" member and keeps a bounded, locked queue of them. Every recorded
 * frame is numbered, including transient ones that are never stored.
 */
#include "ipc/backlog.hpp"

#include <algorithm>
#include <array>

namespace tirnhud {

namespace {

constexpr std::array<std::string_view, 3> kTransient{"cmd", "ack", "pong"};
constexpr std::array<std::string_view, 8> kState{
    "speaking", "settings", "theme", "locale", "self", "identity", "pip.state", "hud.disconnected"};

// A frame that is not an object or lacks a string "t" gets an empty type, which matches neither
// list and is queued as an ordinary frame.
std::string typeOf(const Json &frame) {
  if (frame.is_object()) {
    const auto it = frame.find("t");
    if (it != frame.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return {};
}

} // namespace

bool isTransientType(std::string_view t) {
  return std::find(kTransient.begin(), kTransient.end(), t) != kTransient.end();
}

bool isStateType(std::string_view t) {
  return std::find(kState.begin(), kState.end(), t) != kState.end();
}

Json BacklogSnapshot::toJson() const {
  Json out = Json::object();
  out["frames"] = frames;
  out["overflowed"] = overflowed;
  return out;
}

std::uint64_t Backlog::record(const Json &frame, std::size_t size) {
  const std::string t = typeOf(frame);
  std::lock_guard lock(mLock);
  // The counter advances for transient frames too, so the numbers kept in the queue can have gaps.
  const std::uint64_t n = ++mCounter;
  if (isTransientType(t)) {
    return n;
  }
  // A hello wipes the queue, the byte count and the overflow flag, then is queued as the first
  // entry.
  if (t == "hello") {
    mQueue.clear();
    mBytes = 0;
    mOverflowed = false;
  } else if (isStateType(t)) {
    // Sizes are taken while matching: remove_if leaves the tail unspecified.
    const auto stale = std::remove_if(mQueue.begin(), mQueue.end(), [&](const Entry &entry) {
      if (entry.t != t) {
        return false;
      }
      mBytes -= entry.size;
      return true;
    });
    mQueue.erase(stale, mQueue.end());
  }
  mQueue.push_back(Entry{frame, t, n, size});
  mBytes += size;
  // A single entry always stays, whatever its size.
  while (mQueue.size() > 1 && (mQueue.size() > mMaxEntries || mBytes > mMaxBytes)) {
    mBytes -= mQueue.front().size;
    mQueue.pop_front();
    mOverflowed = true;
  }
  return n;
}

BacklogSnapshot Backlog::snapshot() const {
  BacklogSnapshot out;
  std::lock_guard lock(mLock);
  for (const auto &entry : mQueue) {
    Json item = Json::object();
    item["n"] = entry.n;
    item["frame"] = entry.frame;
    out.frames.push_back(std::move(item));
  }
  out.overflowed = mOverflowed;
  return out;
}

std::size_t Backlog::entries() const {
  std::lock_guard lock(mLock);
  return mQueue.size();
}

std::size_t Backlog::bytes() const {
  std::lock_guard lock(mLock);
  return mBytes;
}

} // namespace tirnhud
