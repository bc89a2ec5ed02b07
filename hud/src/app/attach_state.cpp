#include "app/attach_state.hpp"

namespace tirnhud {

Json AttachState::state() const {
  std::lock_guard lock(mLock);
  Json out = Json::object();
  out["attached"] = mAttached;
  out["reason"] = mReason;
  out["firstAttach"] = mFirstAttach;
  return out;
}

Json AttachState::attached() const {
  std::lock_guard lock(mLock);
  return mAttached;
}

Json AttachState::reevaluate() {
  return state();
}

Json AttachState::setFollow(bool follow) {
  mFollow.store(follow);
  return state();
}

Json AttachState::takeFirstAttach() {
  {
    std::lock_guard lock(mLock);
    mFirstAttach = false;
  }
  return state();
}

void AttachState::sessionStarted() {
  std::lock_guard lock(mLock);
  mFirstAttach = false;
}

} // namespace tirnhud
