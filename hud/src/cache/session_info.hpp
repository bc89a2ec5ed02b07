// The current session's image cache roots, as the IPC client reported them.
// Written by the event pump (exclusive side), read by the cache scheme's
// reader threads (shared side), so a request sees either the old or the new
// session, never a mix.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tirnhud {

struct SessionRoots {
  std::string canonicalRoot;
  // The root forms a requested path may start with: the text tirnApp sent,
  // its canonical form, and that without an extended-length prefix.
  std::vector<std::string> allowedRoots;
};

class SessionStore {
public:
  void set(std::optional<SessionRoots> roots) {
    std::unique_lock lock(mLock);
    mRoots = std::move(roots);
  }

  std::optional<std::string> canonicalRoot() const {
    std::shared_lock lock(mLock);
    if (!mRoots) {
      return std::nullopt;
    }
    return mRoots->canonicalRoot;
  }

  // Runs `fn` with the roots (or nullptr) while holding the shared side.
  template <typename Fn> auto withRoots(Fn &&fn) const {
    std::shared_lock lock(mLock);
    return fn(mRoots ? &*mRoots : nullptr);
  }

private:
  mutable std::shared_mutex mLock; // guards mRoots
  std::optional<SessionRoots> mRoots;
};

} // namespace tirnhud
