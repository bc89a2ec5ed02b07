/*
 * Runs a thread that takes IPC events off the event queue and acts on them. It updates IpcState,
 * sets the session roots for the cache, calls the host's hooks and forwards frames to the page. A
 * closed queue ends the loop, after which finished decides whether the host should quit. stop and
 * the destructor close the queue and join, except when called on the pump thread itself.
 */
#include "ipc/pump.hpp"

#include "platform/log.hpp"

#include <tirn/thread_name.hpp>

namespace tirnhud {

namespace hudipc = tirn::hudipc;

namespace {

std::string textMember(const Json &frame, const char *key) {
  const auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The usual overload set for std::visit: each lambda handles one event alternative.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

IpcPump::IpcPump(std::shared_ptr<IpcState> ipc, Forwarder &forwarder, SessionStore &sessions,
                 std::shared_ptr<CacheContext> cache, bool spawned, PumpHooks hooks)
    : mIpc(std::move(ipc)), mForwarder(forwarder), mSessions(sessions), mCache(std::move(cache)),
      mSpawned(spawned), mHooks(std::move(hooks)) {}

IpcPump::~IpcPump() {
  stop();
}

void IpcPump::start(hudipc::EventReceiver events) {
  mEvents = std::move(events);
  // The thread captures this, so the pump must outlive it; the destructor calls stop, which joins
  // first.
  mThread = std::thread([this] {
    tirn::nameThisThread("tirnhud-pump");
    // An empty receive ends the loop; a handler exception is logged for that event only, and the
    // loop goes on.
    while (auto event = mEvents.receive()) {
      try {
        handle(*event);
      } catch (const std::exception &e) {
        logError(std::string("IPC event handling failed: ") + e.what());
      }
    }
    finished();
  });
}

void IpcPump::stop() {
  // The flag is set before the queue closes, so finished sees it and skips the exit hook.
  mStopping.store(true);
  mEvents.close();
  // A thread cannot join itself, so a call on the pump thread skips the join.
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
    mThread.join();
  }
}

void IpcPump::join() {
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
    mThread.join();
  }
}

void IpcPump::handle(hudipc::Event &event) {
  std::visit(Overloaded{
                 [&](hudipc::ConnectingEvent &) {
                   // The reporter is told to forget on connecting, connected and on every end, so
                   // reported state is not carried from one link to the next.
                   mIpc->updateStatus([](IpcStatus &s) { s.connected = false; });
                   mIpc->reporter().forget();
                 },
                 [&](hudipc::ConnectedEvent &e) {
                   logInfo("IPC connected to " + e.serverApp + " " + e.serverVersion + " (" +
                           e.serverMode + ")");
                   mIpc->reporter().forget();
                   mIpc->updateStatus([&](IpcStatus &s) {
                     s.connected = true;
                     s.serverApp = e.serverApp;
                     s.serverVersion = e.serverVersion;
                     s.serverMode = e.serverMode;
                     s.lastError.reset();
                   });
                   if (mHooks.stateReport) {
                     mHooks.stateReport();
                   }
                 },
                 [&](hudipc::FrameEvent &e) { onFrame(e.frame); },
                 [&](hudipc::SessionEvent &e) {
                   // Each session event clears cache refusals; a session without a cacheRoot
                   // clears both the roots and the status's cacheRoot.
                   mCache->resetRefusals();
                   std::optional<SessionRoots> roots;
                   std::optional<std::string> canonical;
                   if (e.session && e.session->cacheRoot) {
                     canonical = e.session->cacheRoot;
                     roots = SessionRoots{*e.session->cacheRoot, e.session->allowedRoots};
                   }
                   mSessions.set(std::move(roots));
                   mIpc->updateStatus([&](IpcStatus &s) { s.cacheRoot = canonical; });
                 },
                 [&](hudipc::DisconnectedEvent &e) {
                   logWarn("IPC disconnected: " + e.reason);
                   onEnded(e.reason);
                 },
                 [&](hudipc::AttachPipeEvent &e) {
                   logInfo("attach file points at a pipe — connecting to it");
                   mIpc->updateStatus([&](IpcStatus &s) { s.pipe = e.pipe; });
                 },
                 [&](hudipc::StoppedEvent &e) {
                   logInfo("IPC stopped: " + e.reason);
                   onEnded(e.reason);
                   // Written after onEnded and read by finished once the loop has ended.
                   mStopKind = e.kind;
                 },
             },
             event);
}

// hud.disconnected is forwarded only when the status was connected, so repeated end events give
// the page one notice.
void IpcPump::onEnded(const std::string &reason) {
  mIpc->reporter().forget();
  bool wasConnected = false;
  mIpc->updateStatus([&](IpcStatus &s) {
    wasConnected = s.connected;
    s.connected = false;
    s.lastError = reason;
  });
  if (wasConnected) {
    mForwarder.forward(Json{{"t", "hud.disconnected"}});
  }
}

// Every frame is forwarded after its hook runs, commands included; only the four listed commands
// call the server-command hook and a state report.
void IpcPump::onFrame(Json &frame) {
  mIpc->updateStatus([](IpcStatus &s) { ++s.framesReceived; });
  const std::string t = textMember(frame, "t");
  if (t == "cmd") {
    const std::string cmd = textMember(frame, "cmd");
    if (cmd == "show" || cmd == "hide" || cmd == "panel.open" || cmd == "panel.close") {
      if (mHooks.serverCommand) {
        mHooks.serverCommand(cmd);
      }
      if (mHooks.stateReport) {
        mHooks.stateReport();
      }
    }
  } else if (t == "hello") {
    if (mHooks.hello) {
      mHooks.hello(frame);
    }
  } else if (t == "settings") {
    if (mHooks.settings) {
      mHooks.settings(frame);
    }
  } else if (t == "session.start") {
    if (mHooks.sessionStart) {
      mHooks.sessionStart();
    }
  } else if (t == "session.end") {
    releaseSession(frame);
  }
  mForwarder.forward(frame);
}

void IpcPump::releaseSession(const Json &frame) {
  Json release = Json::object();
  release["t"] = "session.released";
  const auto id = frame.find("sessionId");
  // A session.end without a sessionId gets null in the release frame.
  release["sessionId"] = id != frame.end() ? *id : Json(nullptr);
  const auto failure = mIpc->trySend(release);
  if (!failure) {
    return;
  }
  // A failed send is taken as a full link unless the link is closed.
  if (mIpc->linkClosed()) {
    logWarn("could not send session.released: client is gone");
    return;
  }
  // The link is full: wait for room on the release worker, never here.
  const auto tooLate = "session.released could not be queued within " +
                       std::to_string(kReleaseWait.count() / 1000) + "s";
  // The bounded wait runs on the release worker, so the pump thread keeps draining events while
  // the link is full.
  const bool queued = mReleases.post([ipc = mIpc, release = std::move(release), tooLate]() mutable {
    bool closed = false;
    if (ipc->sendWithin(std::move(release), kReleaseWait, closed)) {
      return;
    }
    logWarn(closed ? std::string("could not send session.released: client is gone") : tooLate);
  });
  // When the worker does not take the task, the timeout warning is logged right away.
  if (!queued) {
    logWarn(tooLate);
  }
}

// The host exits with 0 only when it was spawned or the stop was a protocol mismatch; otherwise it
// keeps running after the link ends.
void IpcPump::finished() {
  if (mStopping.load()) {
    return; // the host is shutting down on its own
  }
  const bool protocol = mStopKind == hudipc::StopKind::ProtocolMismatch;
  if (mSpawned || protocol) {
    logInfo("IPC client finished — exiting");
    if (mHooks.exit) {
      mHooks.exit(0);
    }
  }
}

} // namespace tirnhud
