/*
 * Implements the host's IPC link state. Each send wraps a JSON frame or a resync request in an
 * hudipc::Outgoing entry, pushes it with the link's non-blocking trySend, and maps the SendStatus
 * to a failure text or nullopt. sendWithin repeats that push every 10 ms until a deadline, for
 * callers that may wait. The StateReporter is built around trySend, so state reports use the same
 * queue. The status is a plain struct, copied out and changed only under mStatusLock, and
 * serialized with absent optionals as null.
 */
#include "ipc/state.hpp"

#include <thread>

namespace tirnhud {

namespace hudipc = tirn::hudipc;

namespace {

// Absent optionals become JSON null, so every status key is present in the output.
template <class T> Json orNull(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

// Ok maps to nullopt and Full to its own text; Closed, and any value outside the enum, falls
// through to the closed text.
std::optional<std::string> sendFailure(hudipc::SendStatus status) {
  switch (status) {
  case hudipc::SendStatus::Ok:
    return std::nullopt;
  case hudipc::SendStatus::Full:
    return "the link is full";
  case hudipc::SendStatus::Closed:
    break;
  }
  return "the link is closed";
}

// How often the session release looks for room while it waits.
constexpr auto kRoomPoll = std::chrono::milliseconds(10);

} // namespace

Json IpcStatus::toJson() const {
  Json out = Json::object();
  out["mode"] = orNull(mode);
  out["spawned"] = spawned;
  out["pipe"] = orNull(pipe);
  out["connected"] = connected;
  out["serverApp"] = orNull(serverApp);
  out["serverVersion"] = orNull(serverVersion);
  out["serverMode"] = orNull(serverMode);
  out["cacheRoot"] = orNull(cacheRoot);
  out["framesReceived"] = framesReceived;
  out["lastError"] = orNull(lastError);
  return out;
}

// A default IpcStatus gives null for each optional, false for both flags and zero frames received.
Json standaloneIpcStatus() {
  return IpcStatus{}.toJson();
}

// State reports go through this object's trySend, so they get the same failure texts and never
// wait for room.
IpcState::IpcState(hudipc::OutgoingSender link, IpcStatus initial)
    : mLink(std::move(link)), mStatus(std::move(initial)),
      mReporter([this](const Json &state) { return trySend(state); }) {}

std::optional<std::string> IpcState::trySend(Json frame) {
  hudipc::Outgoing entry(std::move(frame));
  return sendFailure(mLink.trySend(entry));
}

std::optional<std::string> IpcState::tryResync() {
  hudipc::Outgoing entry(hudipc::ResyncRequest{});
  return sendFailure(mLink.trySend(entry));
}

// Polls rather than blocks: a limit of 2000 ms gives about 200 attempts 10 ms apart. Full keeps
// trying and Closed stops at once. The deadline is checked only after a failed try, so at least
// one attempt is always made.
bool IpcState::sendWithin(Json frame, std::chrono::milliseconds limit, bool &closed) {
  hudipc::Outgoing entry(std::move(frame));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  closed = false;
  while (true) {
    const auto status = mLink.trySend(entry);
    if (status == hudipc::SendStatus::Ok) {
      return true;
    }
    if (status == hudipc::SendStatus::Closed) {
      closed = true;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kRoomPoll);
  }
}

// Returns a copy, so callers read the status without holding the lock.
IpcStatus IpcState::status() const {
  std::lock_guard lock(mStatusLock);
  return mStatus;
}

} // namespace tirnhud
