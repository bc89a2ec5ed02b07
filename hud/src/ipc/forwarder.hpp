// Turns every frame for the page into a numbered `hud://ipc` event and keeps
// it in the backlog. May be entered from the pump and from page commands at
// once; the backlog lock is held only to number and store, never while the
// event is emitted.
#pragma once

#include "ipc/backlog.hpp"
#include "platform/json.hpp"

#include <functional>
#include <string>

namespace tirnhud {

inline constexpr const char *kIpcEvent = "hud://ipc";

class Forwarder {
public:
  // Delivers an event to the page; false when it could not.
  using Emit = std::function<bool(const std::string &event, Json payload)>;

  Forwarder(Backlog &backlog, Emit emit) : mBacklog(backlog), mEmit(std::move(emit)) {}

  // Answers the frame's forward number.
  std::uint64_t forward(const Json &frame);

private:
  Backlog &mBacklog;
  Emit mEmit;
};

} // namespace tirnhud
