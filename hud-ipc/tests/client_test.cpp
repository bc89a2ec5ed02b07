// The IPC client against the fake tirnApp over real Unix domain sockets:
// handshake, incoming frame rules, outgoing queue, end reasons and stop kinds,
// reconnection and the reconnect window, sessions and the attach file.
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "harness.hpp"

namespace tirn::hudipc::test {
namespace {

bool frameRecord(const FakeRecord &r, const std::string &t) {
  return r.kind == FakeRecord::Kind::Frame && r.frame.value("t", "") == t;
}

// Starts a client against a fresh server and waits for the full handshake.
void connectClient(ClientHarness &h, IpcConfig config) {
  h.start(std::move(config));
  ASSERT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();
  ASSERT_TRUE(h.server().waitForFrame("ready", kPatience));
}

TEST(ClientHandshake, AuthHelloReadyAndTheSequenceAcrossConnections) {
  ClientHarness h;
  auto &server = h.serve();
  h.start(h.spawnConfig());

  // connecting, then the hello handed on, then connected with the server's texts.
  ASSERT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();
  ASSERT_GE(h.seen().size(), 3u);
  EXPECT_TRUE(is<ConnectingEvent>(h.seen()[0]));
  EXPECT_TRUE(isFrame(h.seen()[1], "hello"));
  auto connected = std::get<ConnectedEvent>(h.seen()[2]);
  EXPECT_EQ(connected.serverApp, "tirnApp");
  EXPECT_EQ(connected.serverVersion, "9.9.9");
  EXPECT_EQ(connected.serverMode, "test");

  // The auth frame is the first frame, carries the token and seq 1; ready is seq 2.
  auto auth = server.waitForFrame("auth", kPatience);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->line,
            R"({"t":"auth","token":")" + std::string(ClientHarness::kToken) +
                R"(","client":{"name":"tirnHUD","version":"T1.2.3","protocol":1},"seq":1})");
  auto ready = server.waitForFrame("ready", kPatience);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->line, R"({"t":"ready","seq":2})");

  // A page frame is written with the host's next number in place of its own seq.
  h.out().trySend(Outgoing{Json{{"t", "mic.toggle"}, {"seq", 77}}});
  auto mic = server.waitForFrame("mic.toggle", kPatience);
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->frame["seq"], 3);

  // The server restarts its connection: the first frame of the next
  // connection continues the numbering.
  const auto mark = server.recordCount();
  server.closeAll();
  ASSERT_TRUE(h.waitFor<DisconnectedEvent>());
  auto auth2 = server.waitForFrame("auth", kPatience, mark);
  ASSERT_TRUE(auth2);
  EXPECT_EQ(auth2->frame["seq"], 4);
}

TEST(ClientHandshake, HelloWithAnotherProtocolStopsWithoutReady) {
  ClientHarness h;
  auto options = h.serverOptions();
  options.helloProtocol = 2;
  auto &server = h.serve(options);
  h.start(h.spawnConfig());

  auto stopped = h.waitFor<StoppedEvent>();
  ASSERT_TRUE(stopped) << h.history();
  EXPECT_EQ(stopped->reason, "protocol mismatch: server 2, client 1");
  EXPECT_EQ(stopped->kind, StopKind::ProtocolMismatch);
  auto error = server.waitForFrame("error", kPatience);
  ASSERT_TRUE(error);
  EXPECT_EQ(
      error->line,
      R"({"t":"error","code":"protocol_mismatch","message":"client speaks protocol 1","fatal":true,"seq":2})");
  EXPECT_TRUE(h.waitClientEnd());
  for (const auto &r : server.records())
    EXPECT_FALSE(frameRecord(r, "ready"));
  for (const auto &e : h.seen())
    EXPECT_FALSE(is<ConnectedEvent>(e)) << describe(e);
}

TEST(ClientHandshake, BeforeHelloOnlyHelloAndErrorCount) {
  ClientHarness h;
  auto options = h.serverOptions();
  options.helloProtocol = std::nullopt;
  auto &server = h.serve(options);
  h.start(h.spawnConfig());
  ASSERT_TRUE(server.waitForFrame("auth", kPatience));

  // A server frame before hello is dropped with a warning naming it.
  server.send(Json{{"t", "session.end"}});
  EXPECT_TRUE(h.waitEvent([](const Event &e) {
    return isWarning(e, "dropped session.end — arrived before hello");
  })) << h.history();
  server.send(Json{{"x", 1}});
  EXPECT_TRUE(
      h.waitEvent([](const Event &e) { return isWarning(e, "dropped  — arrived before hello"); }));

  // A page frame queued during the handshake is dropped too.
  h.out().trySend(Outgoing{Json{{"t", "chat.send"}}});
  h.out().trySend(Outgoing{Json{{"no", "type"}}});
  EXPECT_TRUE(h.waitEvent([](const Event &e) {
    return isWarning(e, "dropped chat.send — the handshake is not finished");
  })) << h.history();
  EXPECT_TRUE(h.waitEvent(
      [](const Event &e) { return isWarning(e, "dropped ? — the handshake is not finished"); }));

  // The hello completes the handshake; the same page frame now goes out with seq 3.
  server.send(Json{{"t", "hello"}, {"protocol", 1}});
  auto connected = h.waitFor<ConnectedEvent>();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->serverApp, "?"); // missing texts read "?"
  EXPECT_EQ(connected->serverMode, "?");
  ASSERT_TRUE(server.waitForFrame("ready", kPatience));
  h.out().trySend(Outgoing{Json{{"t", "chat.send"}}});
  auto sent = server.waitForFrame("chat.send", kPatience);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->frame["seq"], 3);
  for (const auto &e : h.seen()) // the early frame never reached the host
    EXPECT_FALSE(isFrame(e, "session.end") || is<SessionEvent>(e)) << describe(e);

  // A second hello on the same connection: another connected event, no second ready.
  server.send(Json{{"t", "hello"}, {"protocol", 1}, {"server", {{"app", "again"}}}});
  auto again = h.waitFor<ConnectedEvent>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->serverApp, "again");
  h.out().trySend(Outgoing{Json{{"t", "marker"}}});
  ASSERT_TRUE(server.waitForFrame("marker", kPatience));
  int readies = 0;
  for (const auto &r : server.records())
    readies += frameRecord(r, "ready");
  EXPECT_EQ(readies, 1);
}

TEST(ClientFrames, ServerErrorsEndTheConnectionByCode) {
  struct Case {
    Json error;
    std::optional<StopKind> stop; // nullopt: a disconnection, or nothing
    std::string reason;           // empty: the connection stays
  };
  const Case cases[] = {
      {{{"t", "error"}, {"code", "superseded"}},
       StopKind::Superseded,
       "another connection superseded this one"},
      {{{"t", "error"}, {"code", "protocol_mismatch"}},
       StopKind::ProtocolMismatch,
       "server says our protocol does not match"},
      {{{"t", "error"}, {"code", "kicked"}, {"fatal", true}},
       std::nullopt,
       "server sent fatal error kicked"},
      {{{"t", "error"}, {"fatal", true}}, std::nullopt, "server sent fatal error unknown"},
      {{{"t", "error"}, {"code", "slow"}, {"fatal", "true"}}, std::nullopt, ""},
      {{{"t", "error"}, {"code", "slow"}}, std::nullopt, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error.dump());
    ClientHarness h;
    auto &server = h.serve();
    connectClient(h, h.spawnConfig());
    server.send(c.error);
    // The error frame itself always reaches the host.
    ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "error"); }));
    if (c.reason.empty()) {
      server.send(Json{{"t", "still.here"}});
      EXPECT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "still.here"); }));
      for (const auto &e : h.seen())
        EXPECT_FALSE(is<DisconnectedEvent>(e) || is<StoppedEvent>(e)) << describe(e);
    } else if (c.stop) {
      auto stopped = h.waitFor<StoppedEvent>();
      ASSERT_TRUE(stopped) << h.history();
      EXPECT_EQ(stopped->reason, c.reason);
      EXPECT_EQ(stopped->kind, *c.stop);
    } else {
      auto disconnected = h.waitFor<DisconnectedEvent>();
      ASSERT_TRUE(disconnected) << h.history();
      EXPECT_EQ(disconnected->reason, c.reason);
      EXPECT_TRUE(h.waitFor<ConnectedEvent>()); // and it connects again
    }
  }
}

TEST(ClientFrames, CmdPongAndOtherFrames) {
  ClientHarness h;
  auto &server = h.serve();
  connectClient(h, h.spawnConfig());
  server.send(Json{{"t", "pong"}});
  server.send(Json{{"t", "cmd"}, {"cmd", "panel.open"}});
  server.send(Json{{"n", 1}});
  server.send(Json{{"t", "roster.patch"}, {"z", 1}, {"a", 2}});
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "roster.patch"); }));
  // The pong is not handed on; the rest is, in order and untouched.
  std::vector<std::string> after;
  bool started = false;
  for (const auto &e : h.seen()) {
    if (auto *f = std::get_if<FrameEvent>(&e)) {
      started = started || f->frame.value("t", "") == "cmd";
      if (started)
        after.push_back(compactText(f->frame));
    }
  }
  EXPECT_EQ(after, (std::vector<std::string>{R"({"t":"cmd","cmd":"panel.open"})", R"({"n":1})",
                                             R"({"t":"roster.patch","z":1,"a":2})"}));
}

TEST(ClientFrames, ShutdownCommandStopsInSpawnModeAndOnlyReconnectsInAttachMode) {
  for (bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attach-file mode" : "spawn mode");
    ClientHarness h;
    auto &server = h.serve();
    IpcConfig config = h.spawnConfig();
    config.spawned = !attached;
    config.endpoint->attached = attached;
    connectClient(h, config);
    server.send(Json{{"t", "cmd"}, {"cmd", "shutdown"}});
    ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "cmd"); }));
    if (!attached) {
      auto stopped = h.waitFor<StoppedEvent>();
      ASSERT_TRUE(stopped) << h.history();
      EXPECT_EQ(stopped->reason, "server asked us to shut down");
      EXPECT_EQ(stopped->kind, StopKind::Shutdown);
      EXPECT_TRUE(h.waitClientEnd());
    } else {
      auto disconnected = h.waitFor<DisconnectedEvent>();
      ASSERT_TRUE(disconnected) << h.history();
      EXPECT_EQ(disconnected->reason, "server asked us to shut down");
      EXPECT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();
    }
  }
}

TEST(ClientFrames, BadIncomingFrameIsAnsweredAndEndsTheConnection) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"[1,2]\n", "BadJson — sent error{bad_frame}"},
      {"{\"t\":\"a\"}{\"t\":\"b\"}\n", "BadJson — sent error{bad_frame}"},
      {std::string(kMaxFrameBytes + 1, ' '), "TooLong — sent error{bad_frame}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    ClientHarness h;
    auto &server = h.serve();
    connectClient(h, h.spawnConfig());
    const auto mark = server.recordCount();
    server.sendRaw(c.bytes + "{\"t\":\"behind.the.bad.line\"}\n");
    auto disconnected = h.waitFor<DisconnectedEvent>();
    ASSERT_TRUE(disconnected) << h.history();
    EXPECT_EQ(disconnected->reason, c.reason);
    auto error = server.waitForFrame("error", kPatience, mark);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->frame["code"], "bad_frame");
    EXPECT_EQ(error->frame["fatal"], true);
    for (const auto &e : h.seen())
      EXPECT_FALSE(isFrame(e, "behind.the.bad.line"));
  }
}

TEST(ClientKeepAlive, PingsDoNotKeepAHungServerAlive) {
  ClientHarness h;
  auto options = h.serverOptions();
  options.autoPong = false;
  auto &server = h.serve(options);
  IpcConfig config = h.spawnConfig();
  config.pingInterval = 100ms;
  config.readTimeout = 1500ms;
  connectClient(h, config);

  auto disconnected = h.waitFor<DisconnectedEvent>();
  ASSERT_TRUE(disconnected) << h.history();
  EXPECT_EQ(disconnected->reason, "no message for 1.5s");
  // Pings went out meanwhile, numbered in order.
  std::vector<std::uint64_t> pingSeqs;
  for (const auto &r : server.records())
    if (frameRecord(r, "ping") && r.conn == 1)
      pingSeqs.push_back(r.frame["seq"].get<std::uint64_t>());
  ASSERT_GE(pingSeqs.size(), 2u);
  for (std::size_t i = 1; i < pingSeqs.size(); ++i)
    EXPECT_GT(pingSeqs[i], pingSeqs[i - 1]);
}

TEST(ClientKeepAlive, AnswersKeepTheConnection) {
  ClientHarness h;
  auto &server = h.serve(); // answers every ping
  IpcConfig config = h.spawnConfig();
  config.pingInterval = 50ms;
  config.readTimeout = 1000ms;
  connectClient(h, config);
  // Many read timeouts' worth of pings and pongs pass without a disconnection.
  std::size_t from = 0;
  for (int i = 0; i < 60; ++i) {
    auto index =
        server.waitFor([](const FakeRecord &r) { return frameRecord(r, "ping"); }, kPatience, from);
    ASSERT_TRUE(index);
    from = *index + 1;
  }
  EXPECT_FALSE(h.waitFor<DisconnectedEvent>(200ms)) << h.history();
}

TEST(ClientReconnect, RestartsWithinTheWindowAndGivesUpAfterIt) {
  ClientHarness h;
  h.serve();
  IpcConfig config = h.spawnConfig();
  config.reconnectWindow = 3000ms;
  connectClient(h, config);

  // tirnApp restarts its pipe server: the client notices and connects again.
  h.dropServer();
  auto disconnected = h.waitFor<DisconnectedEvent>();
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->reason, "server closed the connection");
  auto failed = h.waitFor<DisconnectedEvent>();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->reason.starts_with("connect failed: ")) << failed->reason;
  h.serve();
  ASSERT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();

  // Gone for good: after the window, the client stops with kind 3.
  h.dropServer();
  auto stopped = h.waitFor<StoppedEvent>();
  ASSERT_TRUE(stopped) << h.history();
  EXPECT_EQ(stopped->reason, "could not reconnect within 3s — exiting for tirnApp to respawn");
  EXPECT_EQ(stopped->kind, StopKind::ReconnectWindowExhausted);
  EXPECT_TRUE(h.waitClientEnd());
  // It kept trying in between.
  int attempts = 0;
  for (const auto &e : h.seen())
    attempts += is<ConnectingEvent>(e);
  EXPECT_GE(attempts, 4);
}

TEST(ClientReconnect, AttachFileModeHasNoWindow) {
  ClientHarness h;
  IpcConfig config = h.spawnConfig();
  config.spawned = false;
  config.endpoint->attached = true;
  config.reconnectWindow = 100ms;
  h.start(config); // nobody listens yet
  for (int i = 0; i < 10; ++i) {
    auto failed = h.waitFor<DisconnectedEvent>();
    ASSERT_TRUE(failed) << h.history();
    EXPECT_TRUE(failed->reason.starts_with("connect failed: "));
  }
  h.serve();
  EXPECT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();
  for (const auto &e : h.seen())
    EXPECT_FALSE(is<StoppedEvent>(e));
}

TEST(ClientReconnect, BusyPipeIsRetriedThenReported) {
  ClientHarness h;
  auto options = h.serverOptions();
  options.acceptClients = false;
  options.backlog = 0;
  auto &server = h.serve(options);
  // Fill the backlog with a connection nobody accepts.
  int blocker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", h.pipe().c_str());
  ASSERT_EQ(::connect(blocker, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);

  h.start(h.spawnConfig());
  auto failed = h.waitFor<DisconnectedEvent>();
  ASSERT_TRUE(failed) << h.history();
  EXPECT_EQ(failed->reason, "connect failed: pipe stayed busy");
  ::close(blocker);
  server.startAccepting();
  EXPECT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();
}

TEST(ClientOutgoing, RejectionsWarnAndKeepTheConnection) {
  ClientHarness h;
  auto &server = h.serve();
  connectClient(h, h.spawnConfig());
  h.out().trySend(Outgoing{Json::array({1, 2})});
  EXPECT_TRUE(
      h.waitEvent([](const Event &e) { return isWarning(e, "outgoing frame rejected: BadJson"); }));
  h.out().trySend(Outgoing{Json{{"t", "huge"}, {"p", std::string(kMaxFrameBytes, 'x')}}});
  EXPECT_TRUE(
      h.waitEvent([](const Event &e) { return isWarning(e, "outgoing frame rejected: TooLong"); }));
  h.out().trySend(Outgoing{Json{{"t", "after"}}});
  auto after = server.waitForFrame("after", kPatience);
  ASSERT_TRUE(after);
  // auth 1, ready 2, the array took no number, the oversized frame took 3.
  EXPECT_EQ(after->frame["seq"], 4);
  for (const auto &e : h.seen())
    EXPECT_FALSE(is<DisconnectedEvent>(e)) << describe(e);
}

TEST(ClientOutgoing, ResyncReconnectsAndClosingTheQueueStops) {
  ClientHarness h;
  auto &server = h.serve();
  connectClient(h, h.spawnConfig());
  h.out().trySend(Outgoing{ResyncRequest{}});
  auto disconnected = h.waitFor<DisconnectedEvent>();
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->reason, "resync requested");
  ASSERT_TRUE(h.waitFor<ConnectedEvent>()); // a fresh hello
  EXPECT_EQ(server.records().back().conn, 2u);

  h.out().close();
  auto stopped = h.waitFor<StoppedEvent>();
  ASSERT_TRUE(stopped) << h.history();
  EXPECT_EQ(stopped->reason, "shutdown requested");
  EXPECT_EQ(stopped->kind, StopKind::Shutdown);
}

TEST(ClientOutgoing, QueueBoundsAndClosing) {
  auto [tx, rx] = makeOutgoingQueue();
  for (std::size_t i = 0; i < kOutgoingCapacity; ++i)
    ASSERT_EQ(tx.trySend(Outgoing{Json{{"i", i}}}), SendStatus::Ok);
  EXPECT_EQ(tx.trySend(Outgoing{Json{{"i", 64}}}), SendStatus::Full);
  {
    OutgoingSender copy = tx; // the queue closes with the last sender
  }
  EXPECT_EQ(tx.trySend(Outgoing{ResyncRequest{}}), SendStatus::Full);
  tx = OutgoingSender();
  Outgoing entry;
  std::size_t drained = 0;
  while (rx.tryReceive(entry) == ReceiveStatus::Item)
    EXPECT_EQ(std::get<Json>(entry)["i"], drained++);
  EXPECT_EQ(drained, kOutgoingCapacity);
  EXPECT_EQ(rx.tryReceive(entry), ReceiveStatus::Closed);

  auto [etx, erx] = makeEventQueue();
  erx.close();
  EXPECT_EQ(etx.trySend(Event{ConnectingEvent{}}), SendStatus::Closed);
}

TEST(ClientEvents, ASlowHostSlowsTheClientWithoutLosingFrames) {
  ClientHarness h;
  auto &server = h.serve();
  connectClient(h, h.spawnConfig());
  // Far more frames than the event queue holds, while the host takes nothing.
  constexpr int kFrames = 3000;
  std::string batch;
  for (int i = 0; i < kFrames; ++i)
    batch += R"({"t":"message.new","i":)" + std::to_string(i) + "}\n";
  server.sendRaw(batch);
  server.send(Json{{"t", "end"}});
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "end"); })) << "events lost";
  int expected = 0;
  for (const auto &e : h.seen()) {
    if (isFrame(e, "message.new")) {
      EXPECT_EQ(std::get<FrameEvent>(e).frame["i"], expected++);
    }
  }
  EXPECT_EQ(expected, kFrames);
}

TEST(ClientEvents, HostGoneEndsTheClientWithoutStopped) {
  ClientHarness h;
  auto &server = h.serve();
  connectClient(h, h.spawnConfig());
  h.events().close();
  // The client notices at its next event; a frame from the server makes one.
  server.send(Json{{"t", "poke"}});
  ASSERT_TRUE(server.waitFor([](const FakeRecord &r) { return r.kind == FakeRecord::Kind::Closed; },
                             kPatience));
  h.stop(); // joins the IPC thread
}

TEST(ClientEvents, HostGoneWhileAWriteIsStuck) {
  ClientHarness h;
  auto &server = h.serve();
  connectClient(h, h.spawnConfig());
  // tirnApp hangs without reading; big page frames fill the socket until a
  // write cannot finish.
  server.setReading(false);
  for (int i = 0; i < 8; ++i)
    h.out().trySend(Outgoing{Json{{"t", "big"}, {"p", std::string(kMaxFrameBytes - 100, 'x')}}});
  // The host leaves: the client must end anyway (stop() joins its thread).
  h.stop();
  server.setReading(true); // the server then finds the connection closed
  EXPECT_TRUE(server.waitFor([](const FakeRecord &r) { return r.kind == FakeRecord::Kind::Closed; },
                             kPatience));
}

} // namespace
} // namespace tirn::hudipc::test
