/*
 * Runs the HUD's IPC client as coroutines on a single-threaded io_context. run() loops over
 * connection attempts: connect() opens the pipe and hands it to converse(), which writes auth and
 * then waits on one Wake for reads, the ping and deadline timers, and the outgoing queue, sending
 * each frame to the on* handlers. Each handler answers nullopt to continue, or an Outcome
 * (Disconnect, Stop, HostGone) that unwinds to run(). I/O handlers, timers and queue notifiers
 * only set flags and call notify, so all client state is touched from the IPC thread. A closed
 * event queue surfaces as HostGoneSignal from emit() and ends run() without a StoppedEvent.
 */
#include "tirn/hudipc/client.hpp"

#include <tirn/thread_name.hpp>

#include <array>
#include <optional>
#include <random>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform.hpp"

namespace tirn::hudipc {

namespace {

using Clock = std::chrono::steady_clock;
using asio::awaitable;

// The connection ended; the run loop tries again.
struct Disconnect {
  std::string reason;
  // True once the hello was accepted; run() then restarts the reconnect window from the next
  // failure.
  bool handshakeDone = false;
};
// The client ends for good.
struct Stop {
  std::string reason;
  StopKind kind;
};
// The event queue is closed: the host no longer listens.
struct HostGone {};
using Outcome = std::variant<Disconnect, Stop, HostGone>;

std::string secondsText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0)
    return std::to_string(ms / 1000);
  // Adding 1000 and dropping the first digit pads the remainder to three digits: 1050 ms gives
  // "1.050", then "1.05" after trimming.
  std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
  // The loop stops at a nonzero digit, which exists because ms % 1000 is not zero here.
  while (text.back() == '0')
    text.pop_back();
  return text;
}

std::optional<std::string> textMember(const Json &frame, const char *name) {
  auto it = frame.find(name);
  // Both a missing member and a non-text member give nullopt.
  if (it == frame.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

Json warningFrame(std::string reason) {
  return Json{{"t", "hud.client.warning"}, {"reason", std::move(reason)}};
}

// The frames the client writes or makes up. (Built outside the coroutines:
// GCC 12 miscompiles initializer lists inside them.)
Json typedFrame(const char *type) {
  return Json{{"t", type}};
}

Json authFrame(const std::string &token, const std::string &version) {
  return Json{
      {"t", "auth"},
      {"token", token},
      {"client", {{"name", "tirnHUD"}, {"version", version}, {"protocol", kProtocolVersion}}}};
}

Json badFrameError() {
  return Json{{"t", "error"}, {"code", "bad_frame"}, {"fatal", true}};
}

Json protocolMismatchError() {
  return Json{{"t", "error"},
              {"code", "protocol_mismatch"},
              {"message", "client speaks protocol " + std::to_string(kProtocolVersion)},
              {"fatal", true}};
}

Json switchedSessionEnd(const std::optional<std::string> &oldId) {
  Json ended{{"t", "session.end"}, {"sessionId", nullptr}, {"reason", "switched"}};
  // sessionId stays null when the old session had no id.
  if (oldId)
    ended["sessionId"] = *oldId;
  return ended;
}

const Json &memberOrNull(const Json &object, const char *name) {
  static const Json kNull;
  auto it = object.find(name);
  // Looking up without operator[] never inserts; the shared static null stands for any absent
  // member, and find() on a non-object also ends up here.
  return it == object.end() ? kNull : *it;
}

// A hello's protocol; absent or not an unsigned integer counts as 0.
std::uint64_t helloProtocol(const Json &hello) {
  const Json &protocol = memberOrNull(hello, "protocol");
  // For example, "protocol":"1" or -1 counts as 0 and so as a mismatch.
  return protocol.is_number_unsigned() ? protocol.get<std::uint64_t>() : 0;
}

ConnectedEvent connectedFrom(const Json &hello) {
  auto text = [](const Json &holder, const char *name) {
    // A `server` that is not an object yields "?" for both of its fields.
    return holder.is_object() ? textMember(holder, name).value_or("?") : std::string("?");
  };
  const Json &server = memberOrNull(hello, "server");
  return ConnectedEvent{text(server, "app"), text(server, "version"), text(hello, "mode")};
}

// Wakes the client's single thread. Every source of work (I/O completions,
// timers, the queues' notifiers) sets its own flag and notifies; the waiter
// then looks at every flag, so a wake-up consumed elsewhere loses nothing.
class Wake {
public:
  // Starting at the maximum time means the wait only ends through cancel() (or re-arming), never
  // by expiry.
  explicit Wake(asio::io_context &io) : mTimer(io, Clock::time_point::max()) {}

  void notify() {
    // The flag is set before cancelling, so a notify that comes while nobody waits makes the next
    // wait() return at once.
    mSet = true;
    mTimer.cancel();
  }

  awaitable<void> wait() {
    // Every completion, cancelled or not, rechecks the flag; the error is ignored because
    // cancellation is the normal wake-up.
    while (!mSet) {
      std::error_code ignored;
      mTimer.expires_at(Clock::time_point::max());
      co_await mTimer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Clearing consumes the wake-up; the caller then inspects every flag itself.
    mSet = false;
  }

private:
  asio::steady_timer mTimer;
  bool mSet = false; // owned by the IPC thread
};

// A timer whose expiry is a flag the client looks at.
struct FlagTimer {
  explicit FlagTimer(asio::io_context &io) : timer(io) {}

  void arm(Clock::time_point when, Wake &wake) {
    // Resetting fired drops a stale expiry from an earlier arming. pending stays true until the
    // handler runs, even after cancel(), and drain() relies on that.
    fired = false;
    pending = true;
    timer.expires_at(when);
    // The handler refers to this timer and to `wake`, so both must outlive the wait; connect()
    // cancels and drains before a connection ends.
    timer.async_wait([this, &wake](std::error_code ec) {
      pending = false;
      // A cancelled wait completes with an error, so cancel() leaves fired false.
      fired = !ec;
      wake.notify();
    });
  }
  void cancel() { timer.cancel(); }

  asio::steady_timer timer;
  bool pending = false;
  bool fired = false;
};

// How writing one frame went: rejected by the codec (nothing written), an
// I/O error text, or neither.
struct WriteResult {
  std::optional<FrameProblem> rejected;
  std::optional<std::string> ioError;
  bool ok() const { return !rejected && !ioError; }
  // The text for an end reason; a rejection only happens for host frames.
  std::string errorText() const {
    // With neither field set this answers BadJson, so callers use it only when ok() is false.
    return ioError ? *ioError : std::string(problemName(rejected.value_or(FrameProblem::BadJson)));
  }
};

// Everything that lives exactly as long as one connection.
struct Connection {
  std::unique_ptr<detail::PipeStream> stream;
  FrameReader reader;
  // Target of the single read in flight; readDone, readError and readBytes hold its completion
  // until converse() picks Read.
  std::array<char, kReadChunkBytes> readBuffer{};
  bool readPending = false;
  bool readDone = false;
  std::error_code readError;
  std::size_t readBytes = 0;
  bool writePending = false;
  bool helloAccepted = false; // the first hello was accepted and ready written
  // Moved forward on every received chunk without re-arming mDeadline, which converse() rechecks
  // when the timer fires.
  Clock::time_point deadline;
};

class Client {
public:
  Client(asio::io_context &io, IpcConfig config, EventSender events, OutgoingReceiver outgoing)
      : mIo(io), mConfig(std::move(config)), mEvents(std::move(events)),
        mOutgoing(std::move(outgoing)), mEndpoint(mConfig.endpoint), mWake(io), mPing(io),
        mDeadline(io), mRetry(io), mRandom(std::random_device{}()) {
    // The queues' notifiers run on host threads: they only post a wake-up.
    mEvents.setRoomNotifier([this] { asio::post(mIo, [this] { mWake.notify(); }); });
    mOutgoing.setItemNotifier([this] { asio::post(mIo, [this] { mWake.notify(); }); });
  }

  ~Client() {
    // Removing the notifiers stops host threads from posting work that refers to a destroyed
    // client.
    mEvents.setRoomNotifier({});
    mOutgoing.setItemNotifier({});
  }

  awaitable<void> run();

private:
  awaitable<void> emit(Event event);
  awaitable<Outcome> connect(const Endpoint &endpoint);
  awaitable<Outcome> converse(Connection &c, const Endpoint &endpoint);
  awaitable<std::optional<Outcome>> onBytes(Connection &c, const Endpoint &endpoint);
  awaitable<std::optional<Outcome>> onFrame(Connection &c, const Endpoint &endpoint, Json frame);
  awaitable<std::optional<Outcome>> onHello(Connection &c, Json frame);
  awaitable<std::optional<Outcome>> onServerError(Connection &c, Json frame);
  awaitable<void> onSessionStart(Json frame);
  awaitable<std::optional<Outcome>> onOutgoing(Connection &c);
  enum class Source { Read, Ping, Deadline, Outgoing };
  std::optional<Source> pickSource(const Connection &c);
  awaitable<WriteResult> write(Connection &c, Json message);
  awaitable<void> drain(Connection &c);
  awaitable<bool> sleep(std::chrono::milliseconds duration);
  awaitable<void> readAttachFile();
  void startRead(Connection &c);
  awaitable<void> endSession();

  asio::io_context &mIo;
  const IpcConfig mConfig;
  EventSender mEvents;
  OutgoingReceiver mOutgoing;
  // Everything below is owned by the IPC thread.
  std::optional<Endpoint> mEndpoint;
  std::uint64_t mSeq = 0; // the host's frame counter, kept across connections
  std::optional<SessionInfo> mSession;
  // The last protocol-mismatch text emitted; an identical message is not emitted again.
  std::string mLastAttachWarning;
  Wake mWake;
  FlagTimer mPing;
  FlagTimer mDeadline;
  FlagTimer mRetry;
  std::minstd_rand mRandom;
};

// Thrown by emit() when the host closed the event queue; it unwinds the
// client to run(), which returns without a stopped event.
struct HostGoneSignal {};

awaitable<void> Client::emit(Event event) {
  for (;;) {
    // trySend moves from the event only on Ok, so after Full the same event is retried. Any
    // wake-up, not only freed room, leads to a retry that may find the queue still full.
    switch (mEvents.trySend(event)) {
    case SendStatus::Ok:
      co_return;
    case SendStatus::Closed:
      // This unwinds through whichever coroutine is emitting, up to connect() or run().
      throw HostGoneSignal{};
    case SendStatus::Full:
      co_await mWake.wait(); // the room notifier wakes us
      break;
    }
  }
}

awaitable<void> Client::endSession() {
  // Only an active session produces an event, so repeated failed attempts do not repeat the
  // cleared session.
  if (mSession) {
    mSession.reset();
    {
      Event event = SessionEvent{};
      co_await emit(std::move(event));
    }
  }
}

awaitable<void> Client::run() {
  // Start of the current stretch without a completed handshake; unset after a connection whose
  // hello was accepted.
  std::optional<Clock::time_point> disconnectedSince;
  try {
    for (;;) {
      if (mEndpoint) {
        {
          Event event = ConnectingEvent{};
          co_await emit(std::move(event));
        }
        // The attempt works on a copy, since readAttachFile() may replace mEndpoint between
        // attempts.
        const Endpoint endpoint = *mEndpoint;
        Outcome outcome = co_await connect(endpoint);
        if (std::holds_alternative<HostGone>(outcome))
          co_return;
        // The cleared session reaches the host before the Stopped or Disconnected event.
        co_await endSession();
        if (auto *stop = std::get_if<Stop>(&outcome)) {
          {
            Event event = StoppedEvent{stop->reason, stop->kind};
            co_await emit(std::move(event));
          }
          co_return;
        }
        auto &disconnect = std::get<Disconnect>(outcome);
        {
          Event event = DisconnectedEvent{disconnect.reason};
          co_await emit(std::move(event));
        }
        if (disconnect.handshakeDone)
          disconnectedSince.reset();
      }
      // The attach file is reread before every retry, so a new pipe or token takes effect; it also
      // supplies the first endpoint when none was configured.
      if (mConfig.attachFile)
        co_await readAttachFile();
      // Only a configured, non-attached endpoint is bounded. With the default 30000 ms, the first
      // check at least 30 s after the first failure stops with "could not reconnect within 30s".
      if (mEndpoint && !mEndpoint->attached) {
        const auto now = Clock::now();
        if (!disconnectedSince)
          disconnectedSince = now;
        if (now - *disconnectedSince >= mConfig.reconnectWindow) {
          {
            Event event =
                StoppedEvent{"could not reconnect within " + secondsText(mConfig.reconnectWindow) +
                                 "s — exiting for tirnApp to respawn",
                             StopKind::ReconnectWindowExhausted};
            co_await emit(std::move(event));
          }
          co_return;
        }
      }
      // False means the host closed the event queue while sleeping.
      if (!co_await sleep(mConfig.retryDelay))
        co_return;
    }
  } catch (const HostGoneSignal &) {
  }
}

awaitable<void> Client::readAttachFile() {
  try {
    // The qualified name calls the library function, not this member of the same name.
    Endpoint next = tirn::hudipc::readAttachFile(*mConfig.attachFile);
    // Only pipe and token are compared; an unchanged file emits nothing.
    if (mEndpoint && mEndpoint->pipe == next.pipe && mEndpoint->token == next.token)
      co_return;
    std::string pipe = next.pipe;
    mEndpoint = std::move(next);
    {
      Event event = AttachPipeEvent{std::move(pipe)};
      co_await emit(std::move(event));
    }
    co_return;
  } catch (const AttachFileError &e) {
    // Unreadable or invalid files are skipped silently and retried; a mismatch warns once per
    // distinct message.
    if (e.kind() != AttachFileError::Kind::ProtocolMismatch || e.message() == mLastAttachWarning)
      co_return;
    mLastAttachWarning = e.message();
  }
  {
    Event event = FrameEvent{warningFrame(mLastAttachWarning)};
    co_await emit(std::move(event));
  }
}

// Sleeps, but returns false at once when the host closes the event queue.
awaitable<bool> Client::sleep(std::chrono::milliseconds duration) {
  mRetry.arm(Clock::now() + duration, mWake);
  bool hostGone = false;
  while (mRetry.pending) {
    // The timer is cancelled once, and the loop still waits for its handler, so no wait is left in
    // flight.
    if (!hostGone && mEvents.closed()) {
      hostGone = true;
      mRetry.cancel();
    }
    co_await mWake.wait();
  }
  co_return !hostGone;
}

awaitable<Outcome> Client::connect(const Endpoint &endpoint) {
  Connection c;
  auto opened = detail::openPipe(mIo, endpoint.pipe, mConfig.busyAttempts, mConfig.busyDelay);
  if (!opened.stream)
    co_return Disconnect{"connect failed: " + opened.error};
  c.stream = std::move(opened.stream);

  // Both paths that do not set hostGone overwrite this value.
  Outcome outcome = HostGone{};
  bool hostGone = false;
  try {
    outcome = co_await converse(c, endpoint);
  } catch (const HostGoneSignal &) {
    hostGone = true;
  } catch (const std::exception &e) {
    // Any other exception ends only this connection, keeping how far the handshake got.
    outcome = Disconnect{std::string("internal error: ") + e.what(), c.helloAccepted};
  }
  // Closing aborts the pending read or write and cancelling ends both timers; drain() then waits
  // for their handlers, which refer to `c`, before `c` goes out of scope.
  c.stream->close();
  mPing.cancel();
  mDeadline.cancel();
  co_await drain(c);
  if (hostGone)
    co_return HostGone{};
  co_return outcome;
}

// Waits until no operation of the connection is in flight, so none of their
// handlers can outlive it.
awaitable<void> Client::drain(Connection &c) {
  // mRetry is left out because it is only armed between connections.
  while (c.readPending || c.writePending || mPing.pending || mDeadline.pending)
    co_await mWake.wait();
}

void Client::startRead(Connection &c) {
  // At most one read is in flight; converse() starts the next one only after consuming this one's
  // bytes.
  c.readPending = true;
  c.readDone = false;
  c.stream->asyncReadSome(asio::buffer(c.readBuffer),
                          [this, &c](std::error_code ec, std::size_t n) {
                            c.readPending = false;
                            c.readDone = true;
                            c.readError = ec;
                            c.readBytes = n;
                            mWake.notify();
                          });
}

awaitable<WriteResult> Client::write(Connection &c, Json message) {
  std::string bytes;
  // A rejection returns before any byte is written; for TooLong, mSeq has still moved.
  if (auto problem = encodeFrame(message, mSeq, bytes))
    co_return WriteResult{problem, std::nullopt};
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    std::error_code error;
    std::size_t written = 0;
    c.writePending = true;
    // A write may take only part of the bytes, so the loop resumes at `offset`. The captured
    // locals stay valid because the loop waits until the handler has run.
    c.stream->asyncWriteSome(asio::buffer(bytes.data() + offset, bytes.size() - offset),
                             [this, &c, &error, &written](std::error_code ec, std::size_t n) {
                               c.writePending = false;
                               error = ec;
                               written = n;
                               mWake.notify();
                             });
    while (c.writePending) {
      // A server that stopped reading must not keep a departing host waiting:
      // closing the pipe cancels the write.
      if (mEvents.closed())
        c.stream->close();
      co_await mWake.wait();
    }
    if (error)
      co_return WriteResult{std::nullopt, error.message()};
    // Zero bytes without an error would loop forever, so it is treated as a failure.
    if (written == 0)
      co_return WriteResult{std::nullopt, std::string("the pipe accepted no bytes")};
    offset += written;
  }
  co_return WriteResult{};
}

// The sources the client waits on. Among those ready, one is picked at random
// so that none starves another.
std::optional<Client::Source> Client::pickSource(const Connection &c) {
  std::array<Source, 4> ready{};
  std::size_t count = 0;
  if (c.readDone)
    ready[count++] = Source::Read;
  if (mPing.fired)
    ready[count++] = Source::Ping;
  if (mDeadline.fired)
    ready[count++] = Source::Deadline;
  // After the outgoing queue is closed and drained this stays true, so onOutgoing() gets to answer
  // Stop.
  if (mOutgoing.readyOrClosed())
    ready[count++] = Source::Outgoing;
  if (count == 0)
    return std::nullopt;
  // For example, with Read and Outgoing both ready, each is picked with probability 1/2.
  return ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(mRandom)];
}

// One connection from the auth frame on: handshake and steady state share one
// wait over every source; when several are ready one is picked at random so
// none starves another.
awaitable<Outcome> Client::converse(Connection &c, const Endpoint &endpoint) {
  Json auth = authFrame(endpoint.token, mConfig.clientVersion);
  if (auto result = co_await write(c, std::move(auth)); !result.ok())
    co_return Disconnect{"auth write failed: " + result.errorText()};

  const auto start = Clock::now();
  // The ping and read timers start right after auth, so the handshake falls under the same read
  // timeout.
  mPing.arm(start + mConfig.pingInterval, mWake);
  c.deadline = start + mConfig.readTimeout;
  mDeadline.arm(c.deadline, mWake);
  startRead(c);

  for (;;) {
    // Checked on every pass, so a departed host ends the connection even when no event is being
    // emitted.
    if (mEvents.closed())
      throw HostGoneSignal{};
    const std::optional<Source> picked = pickSource(c);
    if (!picked) {
      co_await mWake.wait();
      continue;
    }
    const Source source = *picked;
    std::optional<Outcome> outcome;
    switch (source) {
    case Source::Read:
      // The next read starts only if the connection goes on, so none is started on a connection
      // that is ending.
      c.readDone = false;
      outcome = co_await onBytes(c, endpoint);
      if (!outcome)
        startRead(c);
      break;
    case Source::Ping: {
      mPing.fired = false;
      Json ping = typedFrame("ping");
      // Pings are also written during the handshake.
      if (auto result = co_await write(c, std::move(ping)); !result.ok())
        outcome = Disconnect{"ping write failed: " + result.errorText(), c.helloAccepted};
      else // a late tick pushes the next one back instead of bursting
        mPing.arm(Clock::now() + mConfig.pingInterval, mWake);
      break;
    }
    case Source::Deadline:
      mDeadline.fired = false;
      // The timer may fire for an older deadline. For example, with readTimeout 15 s, bytes at 10
      // s move the deadline to 25 s; the expiry at 15 s then re-arms for 25 s.
      if (Clock::now() >= c.deadline)
        outcome =
            Disconnect{"no message for " + secondsText(mConfig.readTimeout) + "s", c.helloAccepted};
      else
        mDeadline.arm(c.deadline, mWake);
      break;
    case Source::Outgoing:
      outcome = co_await onOutgoing(c);
      break;
    }
    if (outcome)
      co_return std::move(*outcome);
  }
}

awaitable<std::optional<Outcome>> Client::onBytes(Connection &c, const Endpoint &endpoint) {
  // A zero-byte read without an error counts as the peer closing, as the platform's peer-closed
  // errors do.
  if (detail::isPeerClosed(c.readError) || (!c.readError && c.readBytes == 0))
    co_return Disconnect{"server closed the connection", c.helloAccepted};
  if (c.readError)
    co_return Disconnect{"read failed: " + c.readError.message(), c.helloAccepted};
  // Any received bytes move the deadline, not only complete frames.
  c.deadline = Clock::now() + mConfig.readTimeout;
  c.reader.push(std::string_view(c.readBuffer.data(), c.readBytes));
  // Every frame in the chunk is handled before the next read starts.
  for (;;) {
    auto next = c.reader.next();
    if (std::holds_alternative<FrameReader::NeedMore>(next))
      co_return std::nullopt;
    if (auto *problem = std::get_if<FrameProblem>(&next)) {
      Json error = badFrameError();
      // The write's result is ignored; the connection ends either way.
      co_await write(c, std::move(error));
      co_return Disconnect{std::string(problemName(*problem)) + " — sent error{bad_frame}",
                           c.helloAccepted};
    }
    if (auto outcome = co_await onFrame(c, endpoint, std::move(std::get<Json>(next))))
      co_return outcome;
  }
}

awaitable<std::optional<Outcome>> Client::onFrame(Connection &c, const Endpoint &endpoint,
                                                  Json frame) {
  // A missing or non-text `t` gives an empty type, which takes the generic path below.
  const std::string type = textMember(frame, "t").value_or("");
  // hello and error are handled even before the handshake is done.
  if (type == "hello")
    co_return co_await onHello(c, std::move(frame));
  if (type == "error")
    co_return co_await onServerError(c, std::move(frame));
  if (!c.helloAccepted) {
    {
      Event event = FrameEvent{warningFrame("dropped " + type + " — arrived before hello")};
      co_await emit(std::move(event));
    }
    co_return std::nullopt;
  }
  if (type == "pong")
    co_return std::nullopt; // it only moved the read deadline
  if (type == "cmd") {
    // The cmd is forwarded before the decision, so the host also sees the shutdown frame.
    const bool shutdown = textMember(frame, "cmd") == "shutdown";
    {
      Event event = FrameEvent{std::move(frame)};
      co_await emit(std::move(event));
    }
    if (!shutdown)
      co_return std::nullopt;
    if (endpoint.attached) // attach-file mode: the process stays up
      co_return Disconnect{"server asked us to shut down", true};
    co_return Stop{"server asked us to shut down", StopKind::Shutdown};
  }
  if (type == "session.end") {
    // The SessionEvent goes out before the session.end frame itself is forwarded.
    mSession.reset();
    {
      Event event = SessionEvent{};
      co_await emit(std::move(event));
    }
  } else if (type == "session.start") {
    // Passed as a copy, because the frame is forwarded afterwards.
    co_await onSessionStart(frame);
  }
  {
    Event event = FrameEvent{std::move(frame)};
    co_await emit(std::move(event));
  }
  co_return std::nullopt;
}

awaitable<std::optional<Outcome>> Client::onHello(Connection &c, Json frame) {
  const std::uint64_t theirs = helloProtocol(frame);
  if (theirs != kProtocolVersion) {
    Json error = protocolMismatchError();
    // The write's result is ignored, since the client stops anyway.
    co_await write(c, std::move(error));
    co_return Stop{"protocol mismatch: server " + std::to_string(theirs) + ", client " +
                       std::to_string(kProtocolVersion),
                   StopKind::ProtocolMismatch};
  }
  // Built before the frame is moved away; the hello frame reaches the host before ConnectedEvent.
  Event connected = connectedFrom(frame);
  {
    Event event = FrameEvent{std::move(frame)};
    co_await emit(std::move(event));
  }
  co_await emit(std::move(connected));
  // A later hello on the same connection is forwarded and reported as connected again, but no
  // second ready is written.
  if (!c.helloAccepted) {
    Json ready = typedFrame("ready");
    if (auto result = co_await write(c, std::move(ready)); !result.ok())
      co_return Disconnect{"ready write failed: " + result.errorText()};
    c.helloAccepted = true;
  }
  co_return std::nullopt;
}

awaitable<std::optional<Outcome>> Client::onServerError(Connection &c, Json frame) {
  const std::string code = textMember(frame, "code").value_or("unknown");
  const auto fatalMember = frame.find("fatal");
  const bool fatal =
      fatalMember != frame.end() && fatalMember->is_boolean() && fatalMember->get<bool>();
  {
    Event event = FrameEvent{std::move(frame)};
    co_await emit(std::move(event));
  }
  // superseded and protocol_mismatch stop whatever `fatal` says; other fatal codes only
  // disconnect, and non-fatal ones are just forwarded.
  if (code == "superseded")
    co_return Stop{"another connection superseded this one", StopKind::Superseded};
  if (code == "protocol_mismatch")
    co_return Stop{"server says our protocol does not match", StopKind::ProtocolMismatch};
  if (fatal)
    co_return Disconnect{"server sent fatal error " + code, c.helloAccepted};
  co_return std::nullopt;
}

awaitable<void> Client::onSessionStart(Json frame) {
  SessionInfo next = sessionInfoFrom(memberOrNull(frame, "session"));
  // For example, with session "a" active, a start for "b" emits a cleared session and a made-up
  // session.end {sessionId "a", reason "switched"} before "b". The same id just replaces the info,
  // while a missing new id always ends the old session.
  if (mSession && (!next.id || next.id != mSession->id)) {
    Json ended = switchedSessionEnd(mSession->id);
    mSession.reset();
    {
      Event event = SessionEvent{};
      co_await emit(std::move(event));
    }
    {
      Event event = FrameEvent{std::move(ended)};
      co_await emit(std::move(event));
    }
  }
  // Copied, because `next` is moved into the event below.
  mSession = next;
  {
    Event event = SessionEvent{std::move(next)};
    co_await emit(std::move(event));
  }
}

awaitable<std::optional<Outcome>> Client::onOutgoing(Connection &c) {
  Outgoing entry;
  switch (mOutgoing.tryReceive(entry)) {
  case ReceiveStatus::Empty:
    co_return std::nullopt;
  // Closed is answered only after every queued entry has been taken.
  case ReceiveStatus::Closed:
    co_return Stop{"shutdown requested", StopKind::Shutdown};
  case ReceiveStatus::Item:
    break;
  }
  if (std::holds_alternative<ResyncRequest>(entry))
    co_return Disconnect{"resync requested", c.helloAccepted};
  Json &frame = std::get<Json>(entry);
  // Host frames are dropped with a warning instead of waiting for the handshake; a non-object is
  // shown as "?".
  if (!c.helloAccepted) {
    const std::string type =
        frame.is_object() ? textMember(frame, "t").value_or("?") : std::string("?");
    {
      Event event =
          FrameEvent{warningFrame("dropped " + type + " — the handshake is not finished")};
      co_await emit(std::move(event));
    }
    co_return std::nullopt;
  }
  auto result = co_await write(c, std::move(frame));
  // A rejected host frame only produces a warning; the connection goes on.
  if (result.rejected) {
    {
      Event event = FrameEvent{
          warningFrame("outgoing frame rejected: " + std::string(problemName(*result.rejected)))};
      co_await emit(std::move(event));
    }
    co_return std::nullopt;
  }
  if (result.ioError)
    co_return Disconnect{"write failed: " + *result.ioError, c.helloAccepted};
  co_return std::nullopt;
}

void runClientOn(IpcConfig config, EventSender events, OutgoingReceiver outgoing,
                 const std::function<void(const std::string &)> &onRuntimeError) {
  // Kept optional so that a failure to build the runtime is caught apart from the client's run.
  std::optional<asio::io_context> io;
  try {
    // The concurrency hint of 1 matches the single thread that runs it.
    io.emplace(1);
  } catch (const std::exception &e) {
    if (onRuntimeError)
      onRuntimeError(e.what());
    return;
  }
  try {
    // Declared after `io`, so the client and its notifiers go away before the io_context does.
    Client client(*io, std::move(config), std::move(events), std::move(outgoing));
    asio::co_spawn(*io, client.run(), asio::detached);
    // Returns once run() has finished and no handlers remain.
    io->run();
  } catch (...) {
    // Nothing may leave the IPC thread; the released event sender tells the
    // host the client is gone.
  }
}

} // namespace

void runClient(IpcConfig config, EventSender events, OutgoingReceiver outgoing) {
  // Without onRuntimeError, a runtime that cannot be built just returns, releasing the event
  // sender.
  runClientOn(std::move(config), std::move(events), std::move(outgoing), {});
}

IpcThread::IpcThread(IpcConfig config, EventSender events, OutgoingReceiver outgoing,
                     std::function<void(const std::string &)> onRuntimeError)
    : mThread([config = std::move(config), events = std::move(events),
               outgoing = std::move(outgoing),
               onRuntimeError = std::move(onRuntimeError)]() mutable {
        tirn::nameThisThread("tirnhud-ipc");
        runClientOn(std::move(config), std::move(events), std::move(outgoing), onRuntimeError);
      }) {}

IpcThread::~IpcThread() {
  // Blocks until the client ends, so the host must close a queue before destroying this.
  join();
}

void IpcThread::join() {
  if (mThread.joinable())
    mThread.join();
}

} // namespace tirn::hudipc
