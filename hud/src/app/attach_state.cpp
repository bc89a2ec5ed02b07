/*
 * Answers every attach query and action from the connected tracker when there is one, and
 * otherwise from its own fallback fields: no attached window, no reason, and locally kept
 * first-attach and follow flags. Each method first takes a copy of the tracker pointer under the
 * lock, then decides which path to use.
 */
#include "app/attach_state.hpp"

namespace tirnhud {

void AttachState::connect(std::shared_ptr<attach::Tracker> tracker, RunOnUi runOnUi) {
  std::lock_guard lock(mLock);
  mTracker = std::move(tracker);
  mRunOnUi = std::move(runOnUi);
}

// Returns a copy so that callers talk to the tracker after mLock is released; a call into the
// tracker never runs with this lock held.
std::shared_ptr<attach::Tracker> AttachState::tracker() const {
  std::lock_guard lock(mLock);
  return mTracker;
}

Json AttachState::state() const {
  if (auto t = tracker())
    return t->state();
  std::lock_guard lock(mLock);
  Json out = Json::object();
  out["attached"] = nullptr;
  out["reason"] = nullptr;
  out["firstAttach"] = mFirstAttach;
  return out;
}

Json AttachState::attached() const {
  if (auto t = tracker())
    return t->attached();
  return nullptr;
}

Json AttachState::reevaluate() {
  // The lambda captures by reference, which is only sound because mRunOnUi waits for the task to
  // finish; the answer read afterwards already reflects the new classification.
  if (auto t = tracker())
    mRunOnUi([&] { t->classify(); });
  return state();
}

Json AttachState::setFollow(bool follow) {
  if (auto t = tracker()) {
    mRunOnUi([&] { t->setFollow(follow); });
    return state();
  }
  // Before connect() the flag only feeds follow(); once connected, follow() answers from the
  // tracker instead.
  mFollow.store(follow);
  return state();
}

Json AttachState::takeFirstAttach() {
  if (auto t = tracker())
    return t->takeFirstAttach();
  {
    std::lock_guard lock(mLock);
    mFirstAttach = false;
  }
  return state();
}

bool AttachState::follow() const {
  if (auto t = tracker())
    return t->follow();
  return mFollow.load();
}

void AttachState::sessionStarted() {
  if (auto t = tracker()) {
    t->sessionStarted();
    return;
  }
  std::lock_guard lock(mLock);
  mFirstAttach = false;
}

} // namespace tirnhud
