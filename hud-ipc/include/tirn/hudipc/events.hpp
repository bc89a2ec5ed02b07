// What travels between the HUD host and the IPC client.
//
// Outgoing entries go host → client through an OutgoingSender (64 entries,
// never blocks: a full or closed queue fails at once). Events go
// client → host through an EventReceiver (256 entries; the client waits for
// room, so a slow host slows the client instead of losing events). The host
// must take the events strictly in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tirn/hudipc/frame.hpp"
#include "tirn/hudipc/queue.hpp"

namespace tirn::hudipc {

inline constexpr std::size_t kOutgoingCapacity = 64;
inline constexpr std::size_t kEventCapacity = 256;

// Why the client ended for good; the host decides about exiting from it.
enum class StopKind : std::uint8_t {
  ProtocolMismatch = 0, // either side speaks another protocol
  Superseded = 1,       // tirnApp accepted another HUD connection
  Shutdown = 2,         // tirnApp or the host asked us to shut down
  ReconnectWindowExhausted = 3,
};

// The current session as the image cache needs it. `allowedRoots` holds the
// `cacheRoot` text as received, its canonical form, and the canonical form
// without the extended-length prefix, duplicates removed, in this order;
// it is empty (and `cacheRoot` unset) when the root is missing, not a text,
// not absolute or not resolvable.
struct SessionInfo {
  std::optional<std::string> id;
  std::optional<std::string> cacheRoot; // canonical form
  std::vector<std::string> allowedRoots;

  bool operator==(const SessionInfo &) const = default;
};

// Sent before every connection attempt.
struct ConnectingEvent {};
// A `hello` with our protocol arrived; "?" stands for a missing text.
struct ConnectedEvent {
  std::string serverApp;
  std::string serverVersion;
  std::string serverMode;
};
// A frame from tirnApp, or one the client made up for the page.
struct FrameEvent {
  Json frame;
};
// A session started, ended or was replaced; nullopt when none is active.
struct SessionEvent {
  std::optional<SessionInfo> session;
};
// A connection ended and the client will try again.
struct DisconnectedEvent {
  std::string reason;
};
// The attach file named another pipe; it is used from the next attempt on.
struct AttachPipeEvent {
  std::string pipe;
};
// The client ends for good; it sends nothing after this.
struct StoppedEvent {
  std::string reason;
  StopKind kind = StopKind::Shutdown;
};

using Event = std::variant<ConnectingEvent, ConnectedEvent, FrameEvent, SessionEvent,
                           DisconnectedEvent, AttachPipeEvent, StoppedEvent>;

// Asks the client to drop the connection and connect again (tirnApp then
// sends a fresh `hello`).
struct ResyncRequest {};

// A frame to write (normally an object; anything else is rejected by the
// client with a "hud.client.warning" frame), or the resync request.
using Outgoing = std::variant<Json, ResyncRequest>;

using OutgoingSender = Sender<Outgoing>;
using OutgoingReceiver = Receiver<Outgoing>;
using EventSender = Sender<Event>;
using EventReceiver = Receiver<Event>;

inline std::pair<OutgoingSender, OutgoingReceiver> makeOutgoingQueue() {
  return makeQueue<Outgoing>(kOutgoingCapacity);
}
inline std::pair<EventSender, EventReceiver> makeEventQueue() {
  return makeQueue<Event>(kEventCapacity);
}

// Builds the session information from `session.id` and `session.cacheRoot`
// of a "session.start" frame (`session` may be any value).
SessionInfo sessionInfoFrom(const Json &session);

} // namespace tirn::hudipc
