// The event pump between the IPC client's queue and the page: runs on its own
// thread over the real bounded queues, in order, and its effects are checked
// on the status, the backlog, the session roots, the outgoing link and the
// events the page would see.
#include "error_stream_log.hpp"
#include "ipc/forwarder.hpp"
#include "ipc/pump.hpp"
#include "ipc/state.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace tirnhud;
namespace hudipc = tirn::hudipc;

namespace {

// Wires a real pump for one test. The outgoing queue's sender goes to IpcState and its receiver
// stays here, so tests can see what the pump sends. The forwarder reports page events into
// emitted, and the hooks log their names into calls. The event queue's receiver is handed to
// start(), which runs the pump on its own thread, while the test keeps the sender.
struct Rig {
  explicit Rig(bool spawned, IpcStatus initial = {}) {
    auto [outTx, outRx] = hudipc::makeOutgoingQueue();
    outgoing = std::move(outRx);
    ipc = std::make_shared<IpcState>(std::move(outTx), initial);
    cache = std::make_shared<CacheContext>();
    // The cache and the pump share one SessionStore, so roots the pump sets are what the cache
    // sees.
    cache->sessions = sessionsPtr;
    forwarder =
        std::make_unique<Forwarder>(ipc->backlog(), [this](const std::string &event, Json payload) {
          std::lock_guard lock(mutex);
          emitted.emplace_back(event, std::move(payload));
          return true;
        });
    PumpHooks hooks;
    hooks.serverCommand = [this](const std::string &cmd) { record("cmd " + cmd); };
    hooks.hello = [this](const Json &) { record("hello"); };
    hooks.settings = [this](const Json &) { record("settings"); };
    hooks.sessionStart = [this] { record("session.start"); };
    hooks.stateReport = [this] { record("state report"); };
    hooks.exit = [this](int code) { record("exit " + std::to_string(code)); };
    // The pump is built only after ipc, forwarder and cache exist, because it holds references to
    // all of them.
    pump = std::make_unique<IpcPump>(ipc, *forwarder, sessions, cache, spawned, hooks);
    auto [evTx, evRx] = hudipc::makeEventQueue();
    events = std::move(evTx);
    pump->start(std::move(evRx));
  }

  // Hooks run on the pump thread, so every append is taken under the mutex.
  void record(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
  // A failed send ends the test at once, since every later expectation would be meaningless.
  void send(hudipc::Event event) { ASSERT_TRUE(events.send(std::move(event))); }
  void frame(Json f) { send(hudipc::FrameEvent{std::move(f)}); }
  // Closes the event queue the way the client does when it returns, and
  // waits until the pump has handled everything.
  void finish() {
    // Replacing the sender with an empty one drops the only sender, which closes the queue. join()
    // then returns once the pump has drained it and stopped, so calls and emitted can be read
    // afterwards without the lock.
    events = hudipc::EventSender();
    pump->join();
  }
  // Takes whatever is queued right now without waiting, and skips any outgoing entry that is not
  // JSON.
  std::vector<Json> drainOutgoing() {
    std::vector<Json> out;
    hudipc::Outgoing entry;
    while (outgoing.tryReceive(entry) == hudipc::ReceiveStatus::Item) {
      if (auto *json = std::get_if<Json>(&entry)) {
        out.push_back(*json);
      }
    }
    return out;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, Json>> emitted;
  hudipc::OutgoingReceiver outgoing;
  std::shared_ptr<IpcState> ipc;
  std::shared_ptr<CacheContext> cache;
  // Must be declared before sessions: the reference is bound to it during member initialization,
  // in declaration order.
  std::shared_ptr<SessionStore> sessionsPtr = std::make_shared<SessionStore>();
  SessionStore &sessions = *sessionsPtr;
  std::unique_ptr<Forwarder> forwarder;
  std::unique_ptr<IpcPump> pump;
  hudipc::EventSender events;
};

} // namespace

TEST(Pump, AConnectionFromHandshakeToShutdown) {
  tirnhud::test::ErrorStreamLog log;
  Rig rig(/*spawned=*/true, IpcStatus{"Spawn", true, "/run/hud.sock"});
  rig.send(hudipc::ConnectingEvent{});
  rig.frame(Json{{"t", "hello"}, {"protocol", 1}, {"server", {{"app", "tirnApp"}}}});
  rig.send(hudipc::ConnectedEvent{"tirnApp", "9.9", "dev"});
  rig.frame(Json{{"t", "settings"}, {"settings", {{"hotkey", "Ctrl+H"}}}});
  rig.frame(Json{{"t", "cmd"}, {"cmd", "panel.open"}});
  rig.frame(Json{{"t", "cmd"}, {"cmd", "reload-skin"}});
  rig.frame(Json{{"t", "message.new"}, {"text", "hi"}});
  rig.send(hudipc::StoppedEvent{"server asked us to shut down", hudipc::StopKind::Shutdown});
  rig.finish();

  // Host actions, in order, each before its frame went on.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"hello", "state report", "settings",
                                                 "cmd panel.open", "state report", "exit 0"}));
  // Every frame reached the page, numbered; the stop forwarded the
  // disconnection because the link had been up.
  ASSERT_EQ(rig.emitted.size(), 6u);
  // Numbers run 1 to 6 without gaps, so the synthetic disconnect frame is numbered too.
  for (std::size_t i = 0; i < rig.emitted.size(); ++i) {
    EXPECT_EQ(rig.emitted[i].first, "hud://ipc");
    EXPECT_EQ(rig.emitted[i].second["n"], i + 1);
  }
  EXPECT_EQ(rig.emitted[5].second["frame"], (Json{{"t", "hud.disconnected"}}));
  // The backlog keeps what a reloading page needs: not the commands.
  std::vector<std::string> kept;
  for (const auto &item : rig.ipc->backlog().snapshot().frames) {
    kept.push_back(item["frame"]["t"]);
  }
  EXPECT_EQ(kept,
            (std::vector<std::string>{"hello", "settings", "message.new", "hud.disconnected"}));

  // framesReceived is 5 because only FrameEvents count; the synthetic disconnect frame does not.
  const IpcStatus status = rig.ipc->status();
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.serverApp, "tirnApp");
  EXPECT_EQ(status.serverVersion, "9.9");
  EXPECT_EQ(status.framesReceived, 5u);
  EXPECT_EQ(status.lastError, "server asked us to shut down");
  const std::string text = log.text();
  EXPECT_NE(text.find("info IPC connected to tirnApp 9.9 (dev)"), std::string::npos);
  EXPECT_NE(text.find("info IPC stopped: server asked us to shut down"), std::string::npos);
  EXPECT_NE(text.find("info IPC client finished — exiting"), std::string::npos);
}

// A disconnect before any ConnectedEvent reaches the page with nothing, and the superseded stop
// after the link is already down adds nothing either. Only the drop of a live link emits
// hud.disconnected. AttachPipeEvent only switches the pipe recorded in the status.
TEST(Pump, DisconnectionsOnlyTellThePageWhenTheLinkWasUp) {
  tirnhud::test::ErrorStreamLog log;
  Rig rig(/*spawned=*/false, IpcStatus{"Attach", false});
  rig.send(hudipc::DisconnectedEvent{"connect failed: no such file"});
  rig.send(hudipc::AttachPipeEvent{"/run/other.sock"});
  rig.send(hudipc::ConnectedEvent{"tirnApp", "1", "dev"});
  rig.send(hudipc::DisconnectedEvent{"server closed the connection"});
  rig.send(
      hudipc::StoppedEvent{"another connection superseded this one", hudipc::StopKind::Superseded});
  rig.finish();
  ASSERT_EQ(rig.emitted.size(), 1u);
  EXPECT_EQ(rig.emitted[0].second["frame"]["t"], "hud.disconnected");
  const auto status = rig.ipc->status();
  EXPECT_EQ(status.pipe, "/run/other.sock");
  EXPECT_EQ(status.lastError, "another connection superseded this one");
  // Attach-file mode after anything but a protocol stop keeps running.
  EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "exit 0"), 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("warn IPC disconnected: connect failed: no such file"), std::string::npos);
  EXPECT_NE(text.find("info attach file points at a pipe — connecting to it"), std::string::npos);
  EXPECT_EQ(text.find("IPC client finished"), std::string::npos);
}

// Each case builds a fresh rig: it optionally sends one stop, closes the queue and counts exit
// hooks. A spawned HUD exits with no stop or after ReconnectWindowExhausted; an unspawned one
// exits only after ProtocolMismatch.
TEST(Pump, WhoExitsWhenTheClientEnds) {
  struct Case {
    bool spawned;
    std::optional<hudipc::StopKind> stop;
    bool exits;
  };
  for (const Case &c : std::vector<Case>{
           {true, std::nullopt, true}, // the IPC thread never ran
           {true, hudipc::StopKind::ReconnectWindowExhausted, true},
           {false, hudipc::StopKind::ProtocolMismatch, true},
           {false, hudipc::StopKind::Superseded, false},
           {false, hudipc::StopKind::Shutdown, false},
           {false, std::nullopt, false},
       }) {
    Rig rig(c.spawned);
    if (c.stop) {
      rig.send(hudipc::StoppedEvent{"why", *c.stop});
    }
    rig.finish();
    // A case without a stop prints -1 in the failure message.
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "exit 0"), c.exits ? 1 : 0)
        << "spawned=" << c.spawned << " stop=" << (c.stop ? int(*c.stop) : -1);
  }
}

// refusalsReported starts at 20 so the test can see that a session event resets it to 0.
// session.end with an id releases that id, and with no id it releases with a null sessionId. A
// SessionEvent carrying nullopt clears the roots and the status cacheRoot.
TEST(Pump, SessionsSetTheCacheRootsAndReleaseOnEnd) {
  Rig rig(true);
  rig.cache->refusalsReported = 20;
  hudipc::SessionInfo info;
  info.id = "s1";
  info.cacheRoot = "/var/cache/tirn/s1";
  info.allowedRoots = {"/var/cache/tirn/./s1", "/var/cache/tirn/s1"};
  rig.send(hudipc::SessionEvent{info});
  rig.frame(Json{{"t", "session.start"}, {"session", {{"id", "s1"}}}});
  rig.frame(Json{{"t", "session.end"}, {"sessionId", "s1"}});
  rig.send(hudipc::SessionEvent{std::nullopt});
  rig.frame(Json{{"t", "session.end"}});
  // Wait until the pump has taken everything before looking at the roots.
  for (int i = 0; i < 500 && rig.ipc->status().framesReceived < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  rig.finish();
  EXPECT_EQ(rig.cache->refusalsReported.load(), 0u);
  EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "session.start"), 1);
  const auto released = rig.drainOutgoing();
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0].dump(), R"({"t":"session.released","sessionId":"s1"})");
  EXPECT_EQ(released[1].dump(), R"({"t":"session.released","sessionId":null})");
  EXPECT_FALSE(rig.sessions.canonicalRoot());
  EXPECT_EQ(rig.ipc->status().cacheRoot, std::nullopt);
}

// The roots are checked before finish(), while the pump is still running and the session is still
// active.
TEST(Pump, SessionRootsAreVisibleToTheCacheWhileActive) {
  Rig rig(true);
  hudipc::SessionInfo info;
  info.cacheRoot = "/srv/cache";
  info.allowedRoots = {"/srv/cache"};
  rig.send(hudipc::SessionEvent{info});
  rig.frame(Json{{"t", "roster"}});
  for (int i = 0; i < 500 && rig.ipc->status().framesReceived < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rig.sessions.canonicalRoot(), "/srv/cache");
  EXPECT_EQ(rig.ipc->status().cacheRoot, "/srv/cache");
  rig.finish();
}

// With the outgoing queue full, session.end must not block the pump: the release waits elsewhere
// and goes out once a slot frees.
TEST(Pump, ASessionReleaseWaitsForRoomOffThePumpThread) {
  tirnhud::test::ErrorStreamLog log;
  Rig rig(true);
  // The link is full: 64 frames wait for a stuck pipe.
  for (int i = 0; i < 64; ++i) {
    // trySend reports nothing for each filler, meaning all 64 were queued.
    ASSERT_FALSE(rig.ipc->trySend(Json{{"t", "filler"}, {"i", i}}));
  }
  rig.frame(Json{{"t", "session.end"}, {"sessionId", "s9"}});
  // The pump goes on with the next frame at once.
  rig.frame(Json{{"t", "message.new"}});
  for (int i = 0; i < 500 && rig.ipc->status().framesReceived < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rig.ipc->status().framesReceived, 2u);
  // Room appears: the release goes out behind the fillers.
  hudipc::Outgoing entry;
  // Taking one entry frees one slot, the room the waiting release needs. The loop then polls for
  // up to 400 × 5 ms until the release shows up last.
  ASSERT_EQ(rig.outgoing.tryReceive(entry), hudipc::ReceiveStatus::Item);
  Json last;
  for (int i = 0; i < 400; ++i) {
    auto drained = rig.drainOutgoing();
    if (!drained.empty() && drained.back()["t"] == "session.released") {
      last = drained.back();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(last.dump(), R"({"t":"session.released","sessionId":"s9"})");
  rig.finish();
  // The release got through, so no give-up warning may appear.
  EXPECT_EQ(log.text().find("session.released could not be queued"), std::string::npos);
}

// First case: the queue stays full and nobody drains it, so the waiting release gives up after 2
// s. finish() does not wait for that, so the log is polled for up to 100 × 50 ms. Second case: a
// closed receiver makes the release fail at once with "client is gone".
TEST(Pump, ASessionReleaseGivesUpAfterTwoSecondsOrWhenTheClientIsGone) {
  tirnhud::test::ErrorStreamLog log;
  {
    Rig rig(true);
    for (int i = 0; i < 64; ++i) {
      ASSERT_FALSE(rig.ipc->trySend(Json{{"t", "filler"}}));
    }
    rig.frame(Json{{"t", "session.end"}, {"sessionId", "s1"}});
    rig.finish();
    // The waiting thread gives up after its 2 s; wait for its line.
    for (int i = 0; i < 100 && log.text().find("within 2s") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(log.text().find("warn session.released could not be queued within 2s"),
              std::string::npos);
  }
  {
    Rig rig(true);
    rig.outgoing.close();
    rig.frame(Json{{"t", "session.end"}, {"sessionId", "s2"}});
    rig.finish();
    EXPECT_NE(log.text().find("warn could not send session.released: client is gone"),
              std::string::npos);
  }
}
