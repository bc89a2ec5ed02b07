// The event pump: takes the IPC client's events strictly in order, acts on
// those that concern the host (window commands, settings, sessions), keeps
// the IPC status, and forwards every frame to the page.
//
// Threading: one thread of its own ("tirnhud-pump"). The hooks run on it and
// may block (window work waits for the UI thread); none may call back into
// the pump. The session release's 2 s wait runs on a worker of the pump's
// own so the pump never waits on a full link.
#pragma once

#include "cache/protocol.hpp"
#include "cache/session_info.hpp"
#include "ipc/forwarder.hpp"
#include "ipc/state.hpp"

#include <tirn/hudipc/events.hpp>
#include <tirn/worker_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tirnhud {

// How long a session release may wait for room on a full link.
inline constexpr std::chrono::milliseconds kReleaseWait{2000};
// Releases that may wait for room at once: sessions end one at a time.
inline constexpr std::size_t kReleasesWaiting = 8;

struct PumpHooks {
  // A "cmd" frame's show / hide / panel.open / panel.close.
  std::function<void(const std::string &cmd)> serverCommand;
  // "hello": own-application executable, then the attach classification.
  std::function<void(const Json &frame)> hello;
  // "settings": store, hotkey, state report, attach classification.
  std::function<void(const Json &frame)> settings;
  // "session.start": the attach tracker forgets what it has seen.
  std::function<void()> sessionStart;
  // Builds and sends the state report.
  std::function<void()> stateReport;
  // Ends the process's event loop with this code.
  std::function<void(int code)> exit;
};

class IpcPump {
public:
  IpcPump(std::shared_ptr<IpcState> ipc, Forwarder &forwarder, SessionStore &sessions,
          std::shared_ptr<CacheContext> cache, bool spawned, PumpHooks hooks);
  ~IpcPump();
  IpcPump(const IpcPump &) = delete;
  IpcPump &operator=(const IpcPump &) = delete;

  // Starts the pump's thread on the receiving end of the event queue.
  void start(tirn::hudipc::EventReceiver events);
  // Closes the event queue and waits for the thread; the pump then ends
  // quietly, without deciding about the process.
  void stop();
  // Waits for the thread to end on its own (the client closed the queue).
  void join();

  // Handles one event (the thread's body calls this; tests may too).
  void handle(tirn::hudipc::Event &event);
  // The event queue is closed: exit or keep running without IPC.
  void finished();

private:
  void onFrame(Json &frame);
  void onEnded(const std::string &reason);
  void releaseSession(const Json &frame);

  std::shared_ptr<IpcState> mIpc;
  Forwarder &mForwarder;
  SessionStore &mSessions;
  std::shared_ptr<CacheContext> mCache;
  const bool mSpawned;
  PumpHooks mHooks;
  std::atomic<bool> mStopping{false}; // the host itself ends the pump
  // Pump thread only.
  std::optional<tirn::hudipc::StopKind> mStopKind;
  tirn::hudipc::EventReceiver mEvents;
  std::thread mThread;
  // Releases waiting for room on a full link; any thread posts. Ends after
  // the pump's thread (declared after it), finishing what is queued.
  tirn::WorkerPool mReleases{"tirnhud-release", 1, kReleasesWaiting};
};

} // namespace tirnhud
