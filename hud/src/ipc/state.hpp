// The host's side of the link to tirnApp, shared by the page commands and
// the event pump: the outgoing queue, the IPC status, the backlog and the
// last state report. Exists only when the IPC thread was started.
//
// Threading: every member may be called from any thread. The status, the
// backlog and the state reporter each have their own lock and no code path
// holds two of them.
#pragma once

#include "ipc/backlog.hpp"
#include "ipc/state_report.hpp"
#include "platform/json.hpp"

#include <tirn/hudipc/events.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tirnhud {

struct IpcStatus {
  std::optional<std::string> mode; // "Spawn" or "Attach"
  bool spawned = false;
  std::optional<std::string> pipe;
  bool connected = false;
  std::optional<std::string> serverApp;
  std::optional<std::string> serverVersion;
  std::optional<std::string> serverMode;
  std::optional<std::string> cacheRoot;
  std::uint64_t framesReceived = 0;
  std::optional<std::string> lastError;

  Json toJson() const;
};

// The answer of hud_ipc_status when the host runs without IPC.
Json standaloneIpcStatus();

class IpcState {
public:
  IpcState(tirn::hudipc::OutgoingSender link, IpcStatus initial);

  // Queues on the link without waiting; answers the failure text ("the link
  // is full", "the link is closed"), or nullopt when queued.
  std::optional<std::string> trySend(Json frame);
  std::optional<std::string> tryResync();
  // Waits at most `limit` for room; false when it could not queue. A closed
  // link answers at once (`closed` set).
  bool sendWithin(Json frame, std::chrono::milliseconds limit, bool &closed);
  bool linkClosed() const { return mLink.closed(); }
  // Closes the link: the client stops with "shutdown requested".
  void closeLink() { mLink.close(); }

  IpcStatus status() const;
  // Changes the status under its lock.
  template <class Fn> void updateStatus(Fn &&fn) {
    std::lock_guard lock(mStatusLock);
    fn(mStatus);
  }

  Backlog &backlog() { return mBacklog; }
  StateReporter &reporter() { return mReporter; }

private:
  tirn::hudipc::OutgoingSender mLink; // thread-safe queue end
  mutable std::mutex mStatusLock;     // guards mStatus
  IpcStatus mStatus;
  Backlog mBacklog;
  StateReporter mReporter;
};

} // namespace tirnhud
