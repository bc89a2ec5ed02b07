/*
 * Runs a test server on its own thread: a listener accepts stream connections, each connection's
 * bytes are split into newline-ended JSON frames, and every event is appended to a record list
 * that tests read or wait on. All connection state lives on the io_context thread, and public
 * methods hop onto it through onServer and block until done. Only the record list is shared across
 * threads, under recordsMutex, with a condition variable for waiters. A connection must first send
 * an auth frame with the configured token; after that the server may answer with hello and pong
 * frames, and tests push their own frames.
 */
#include "tirn/fake_tirnapp.hpp"

#include <array>
#include <deque>
#include <filesystem>
#include <future>
#include <map>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "listener.hpp"

namespace tirn::testing {

namespace {

using Socket = detail::Stream;
using Clock = std::chrono::steady_clock;

// Touched only on the server thread. pending keeps bytes after the last newline until the line
// completes; outbox queues whole frames, only the front being written; writing and reading keep
// one write and one read outstanding.
struct Conn {
  explicit Conn(asio::io_context &io) : socket(io) {}
  std::uint64_t id = 0;
  Socket socket;
  std::array<char, 16384> buffer{};
  std::string pending;
  std::deque<std::string> outbox;
  bool writing = false;
  bool reading = false;
  bool authed = false;
  bool closed = false;
};

} // namespace

// The listener is built but not opened; the work guard keeps io.run() from returning while nothing
// is queued.
struct FakeTirnApp::Impl {
  explicit Impl(FakeTirnAppOptions &opts)
      : options(opts), acceptor(io, opts.path, opts.backlog), work(io.get_executor()) {}

  FakeTirnAppOptions &options; // settings: owned by the server thread once running
  asio::io_context io;
  detail::Listener acceptor; // server thread
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns;   // server thread
  std::uint64_t nextId = 1;                               // server thread
  bool readingOn = true;                                  // server thread
  bool accepting = false;                                 // server thread
  std::function<void(const FakeRecord &)> recordCallback; // server thread
  std::thread thread;

  mutable std::mutex recordsMutex;
  mutable std::condition_variable recordsChanged;
  std::vector<FakeRecord> records; // guarded by recordsMutex

  // Runs fn on the server thread and blocks until it finishes, returning its value or rethrowing
  // its exception; the task may live on this stack because the caller waits. Called from the
  // server thread itself, it would wait forever.
  template <class F> auto onServer(F &&fn) {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  // The callback sees the record with its time set, before it is stored and outside the lock.
  void record(FakeRecord r) {
    r.at = Clock::now();
    if (recordCallback)
      recordCallback(r);
    std::lock_guard lock(recordsMutex);
    records.push_back(std::move(r));
    recordsChanged.notify_all();
  }

  // With acceptClients off the listener is open but nothing is accepted until startAccepting.
  void listen() {
    if (acceptor.isOpen())
      return;
    acceptor.open();
    if (options.acceptClients)
      accept();
  }

  void stopListening() {
    acceptor.close();
    accepting = false;
  }

  // At most one accept is outstanding; each accepted connection gets the next id, a record and a
  // first read, then the next accept is armed, and an error ends the chain.
  void accept() {
    if (accepting || !acceptor.isOpen())
      return;
    accepting = true;
    auto conn = std::make_shared<Conn>(io);
    acceptor.asyncAccept(conn->socket, [this, conn](std::error_code ec) {
      accepting = false;
      if (ec)
        return; // listener closed
      conn->id = nextId++;
      conns[conn->id] = conn;
      record({FakeRecord::Kind::Accepted, conn->id, {}, {}, {}});
      read(conn);
      accept();
    });
  }

  // Re-arms after each chunk until the connection closes or reading is turned off; turning it off
  // stops only the next read, so one in flight still delivers its lines.
  void read(const std::shared_ptr<Conn> &conn) {
    if (conn->closed || conn->reading || !readingOn)
      return;
    conn->reading = true;
    conn->socket.async_read_some(
        asio::buffer(conn->buffer), [this, conn](std::error_code ec, std::size_t n) {
          conn->reading = false;
          if (ec) {
            closeConn(conn);
            return;
          }
          conn->pending.append(conn->buffer.data(), n);
          std::size_t lf;
          // With pending "a\nb", "a" is handled and "b" waits for more bytes; the loop stops once
          // a line has closed the connection.
          while (!conn->closed && (lf = conn->pending.find('\n')) != std::string::npos) {
            std::string line = conn->pending.substr(0, lf);
            conn->pending.erase(0, lf + 1);
            onLine(conn, std::move(line));
          }
          read(conn);
        });
  }

  // Blank lines go unrecorded, bad ones become BadLine, and every object frame, auth included, is
  // recorded before it is acted on.
  void onLine(const std::shared_ptr<Conn> &conn, std::string line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos)
      return;
    Json frame = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (frame.is_discarded() || !frame.is_object()) {
      record({FakeRecord::Kind::BadLine, conn->id, {}, std::move(line), {}});
      return;
    }
    const std::string type = frame.value("t", std::string());
    record({FakeRecord::Kind::Frame, conn->id, frame, line, {}});
    // The first frame must be auth with a string token equal to options.token; anything else gets
    // a fatal error frame and the connection closes once it has been written.
    if (!conn->authed) {
      const bool ok = type == "auth" && frame.contains("token") && frame["token"].is_string() &&
                      frame["token"].get<std::string>() == options.token;
      if (!ok) {
        record({FakeRecord::Kind::AuthRejected, conn->id, {}, {}, {}});
        write(conn, Json{{"t", "error"}, {"code", "unauthorized"}, {"fatal", true}}.dump() + "\n");
        closeAfterWrites(conn);
        return;
      }
      conn->authed = true;
      // helloExtra is merged last, so its keys can replace t or protocol.
      if (options.helloProtocol) {
        Json hello{{"t", "hello"}, {"protocol", *options.helloProtocol}};
        for (auto &[key, value] : options.helloExtra.items())
          hello[key] = value;
        write(conn, hello.dump() + "\n");
      }
      return;
    }
    if (type == "ping" && options.autoPong)
      write(conn, "{\"t\":\"pong\"}\n");
  }

  void write(const std::shared_ptr<Conn> &conn, std::string bytes) {
    if (conn->closed)
      return;
    conn->outbox.push_back(std::move(bytes));
    flush(conn);
  }

  void flush(const std::shared_ptr<Conn> &conn) {
    if (conn->writing || conn->outbox.empty() || conn->closed)
      return;
    conn->writing = true;
    // The buffer points into outbox.front(); pushing at the back of a deque keeps references to
    // existing elements valid. The front is popped only when its write completes, on success or
    // failure.
    asio::async_write(conn->socket, asio::buffer(conn->outbox.front()),
                      [this, conn](std::error_code ec, std::size_t) {
                        conn->writing = false;
                        conn->outbox.pop_front();
                        if (ec) {
                          closeConn(conn);
                          return;
                        }
                        flush(conn);
                      });
  }

  void closeAfterWrites(const std::shared_ptr<Conn> &conn) {
    // Give the last frames a moment to leave, then close.
    std::error_code ec;
    if (!conn->writing && conn->outbox.empty()) {
      closeConn(conn);
      return;
    }
    asio::post(io, [this, conn] { closeAfterWrites(conn); });
  }

  void closeConn(const std::shared_ptr<Conn> &conn) {
    if (conn->closed)
      return;
    conn->closed = true;
    detail::closeStream(conn->socket);
    conns.erase(conn->id);
    record({FakeRecord::Kind::Closed, conn->id, {}, {}, {}});
  }

  // Id 0 means the newest connection: ids only grow and the map is ordered, so its last entry is
  // the most recent.
  std::shared_ptr<Conn> find(std::uint64_t id) {
    if (id == 0)
      return conns.empty() ? nullptr : conns.rbegin()->second;
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : it->second;
  }
};

// Impl keeps a reference to mOptions, so mOptions must be constructed first; the thread starts
// before listen() because listen waits on it.
FakeTirnApp::FakeTirnApp(FakeTirnAppOptions options)
    : mOptions(std::move(options)), mImpl(std::make_unique<Impl>(mOptions)) {
  mImpl->thread = std::thread([impl = mImpl.get()] { impl->io.run(); });
  if (mOptions.listenNow)
    listen();
}

FakeTirnApp::~FakeTirnApp() {
  mImpl->onServer([impl = mImpl.get()] {
    impl->stopListening();
    // The map is copied because closeConn erases from it.
    auto conns = impl->conns;
    for (auto &[id, conn] : conns)
      impl->closeConn(conn);
  });
  mImpl->work.reset();
  mImpl->io.stop();
  mImpl->thread.join();
}

void FakeTirnApp::listen() {
  mImpl->onServer([impl = mImpl.get()] { impl->listen(); });
}

void FakeTirnApp::stopListening() {
  mImpl->onServer([impl = mImpl.get()] { impl->stopListening(); });
}

void FakeTirnApp::startAccepting() {
  mImpl->onServer([impl = mImpl.get()] {
    impl->options.acceptClients = true;
    impl->accept();
  });
}

bool FakeTirnApp::send(const Json &frame, std::uint64_t conn) {
  return sendRaw(frame.dump() + "\n", conn);
}

bool FakeTirnApp::sendRaw(const std::string &bytes, std::uint64_t conn) {
  // Capturing bytes by reference holds because onServer blocks until the lambda has run.
  return mImpl->onServer([impl = mImpl.get(), &bytes, conn] {
    auto c = impl->find(conn);
    if (!c)
      return false;
    impl->write(c, bytes);
    return true;
  });
}

void FakeTirnApp::close(std::uint64_t conn) {
  mImpl->onServer([impl = mImpl.get(), conn] {
    if (auto c = impl->find(conn))
      impl->closeConn(c);
  });
}

void FakeTirnApp::closeAll() {
  mImpl->onServer([impl = mImpl.get()] {
    auto conns = impl->conns;
    for (auto &[id, c] : conns)
      impl->closeConn(c);
  });
}

void FakeTirnApp::setAutoPong(bool on) {
  mImpl->onServer([impl = mImpl.get(), on] { impl->options.autoPong = on; });
}

void FakeTirnApp::setHelloProtocol(std::optional<std::uint64_t> protocol) {
  mImpl->onServer([impl = mImpl.get(), protocol] { impl->options.helloProtocol = protocol; });
}

void FakeTirnApp::setReading(bool on) {
  mImpl->onServer([impl = mImpl.get(), on] {
    // Turning reading on re-arms a read on every connection; read() returns early for ones closed
    // or already reading.
    impl->readingOn = on;
    for (auto &[id, c] : impl->conns)
      impl->read(c);
  });
}

void FakeTirnApp::onRecord(std::function<void(const FakeRecord &)> callback) {
  mImpl->onServer([impl = mImpl.get(), &callback] { impl->recordCallback = std::move(callback); });
}

std::vector<FakeRecord> FakeTirnApp::records() const {
  std::lock_guard lock(mImpl->recordsMutex);
  return mImpl->records;
}

std::size_t FakeTirnApp::recordCount() const {
  std::lock_guard lock(mImpl->recordsMutex);
  return mImpl->records.size();
}

std::size_t FakeTirnApp::openConnections() const {
  return mImpl->onServer([impl = mImpl.get()] { return impl->conns.size(); });
}

// Returns the index of the first match at or after from; otherwise it waits and rescans after each
// wake-up, giving up only when the deadline has passed and nothing new arrived.
std::optional<std::size_t>
FakeTirnApp::waitFor(const std::function<bool(const FakeRecord &)> &match,
                     std::chrono::milliseconds timeout, std::size_t from) const {
  const auto until = Clock::now() + timeout;
  std::unique_lock lock(mImpl->recordsMutex);
  std::size_t next = from;
  for (;;) {
    for (; next < mImpl->records.size(); ++next)
      if (match(mImpl->records[next]))
        return next;
    if (mImpl->recordsChanged.wait_until(lock, until) == std::cv_status::timeout &&
        next == mImpl->records.size())
      return std::nullopt;
  }
}

std::optional<FakeRecord> FakeTirnApp::waitForFrame(const std::string &t,
                                                    std::chrono::milliseconds timeout,
                                                    std::size_t from) const {
  auto index = waitFor(
      [&t](const FakeRecord &r) {
        return r.kind == FakeRecord::Kind::Frame && r.frame.value("t", std::string()) == t;
      },
      timeout, from);
  if (!index)
    return std::nullopt;
  // Locks again because the vector may have grown, and reallocated, since waitFor returned.
  std::lock_guard lock(mImpl->recordsMutex);
  return mImpl->records[*index];
}

Json describeRecord(const FakeRecord &record, const std::string &token) {
  // Indexed by the kind's value, so this list must follow the enum's order.
  static const char *const kKinds[] = {"accepted", "frame", "bad_line", "auth_rejected", "closed"};
  Json out{{"event", kKinds[static_cast<int>(record.kind)]}, {"conn", record.conn}};
  if (record.kind == FakeRecord::Kind::Frame) {
    Json frame = record.frame;
    // An auth frame gets authOk from its token, and the token is replaced before the frame is
    // copied out.
    if (frame.value("t", std::string()) == "auth" && frame.contains("token")) {
      out["authOk"] = frame["token"].is_string() && frame["token"].get<std::string>() == token;
      frame["token"] = "<redacted>";
    }
    out["frame"] = std::move(frame);
  } else if (record.kind == FakeRecord::Kind::BadLine) {
    out["line"] = record.line;
  }
  return out;
}

} // namespace tirn::testing
