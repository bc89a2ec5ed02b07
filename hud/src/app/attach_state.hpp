// The attach state the page and tirnApp see. The tracker that follows the
// game window comes later; until then nothing is ever attached and there is
// no reason to give, and the commands keep their answers and flags.
//
// Thread-safe.
#pragma once

#include "platform/json.hpp"

#include <atomic>
#include <mutex>

namespace tirnhud {

class AttachState {
public:
  // {"attached": null|object, "reason": null|text, "firstAttach": bool}
  Json state() const;
  // The attached window alone (null when none), for the state report.
  Json attached() const;

  Json reevaluate();           // hud_reevaluate_attach
  Json setFollow(bool follow); // hud_set_attach_follow
  Json takeFirstAttach();      // hud_take_first_attach
  bool follow() const { return mFollow.load(); }
  // A new voice session: executables seen so far are forgotten and the
  // first-attach flag is cleared.
  void sessionStarted();

private:
  mutable std::mutex mLock; // guards the members below
  Json mAttached = nullptr;
  Json mReason = nullptr;
  bool mFirstAttach = false;
  std::atomic<bool> mFollow{true};
};

} // namespace tirnhud
