// The attach state the page and tirnApp see. Once connected to the tracker
// (attach/tracker.hpp) every answer is the tracker's; until then (and in
// tests without a window system) nothing is attached and there is no reason
// to give.
//
// Thread-safe. Classifications run on the UI thread through `runOnUi`.
#pragma once

#include "platform/json.hpp"

#include "attach/tracker.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tirnhud {

class AttachState {
public:
  // Runs a task on the UI thread and waits for it (inline when already
  // there); throws when the UI loop has ended.
  using RunOnUi = std::function<void(const std::function<void()> &)>;

  // From now on every answer and action is the tracker's.
  void connect(std::shared_ptr<attach::Tracker> tracker, RunOnUi runOnUi);

  // {"attached": null|object, "reason": null|text, "firstAttach": bool}
  Json state() const;
  // The attached window alone (null when none), for the state report.
  Json attached() const;

  Json reevaluate();           // hud_reevaluate_attach; also after settings and "hello"
  Json setFollow(bool follow); // hud_set_attach_follow
  Json takeFirstAttach();      // hud_take_first_attach
  bool follow() const;
  // A new voice session: executables seen so far are forgotten and the
  // first-attach flag is cleared.
  void sessionStarted();

private:
  std::shared_ptr<attach::Tracker> tracker() const;

  mutable std::mutex mLock; // guards the members below
  std::shared_ptr<attach::Tracker> mTracker;
  RunOnUi mRunOnUi;
  bool mFirstAttach = false;
  std::atomic<bool> mFollow{true};
};

} // namespace tirnhud
