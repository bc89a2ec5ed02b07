// A stand-in for tirnApp's side of the HUD pipe, for tests and demos.
//
// It serves a Unix domain socket (the Linux form of the HUD's named pipe),
// accepts HUD clients, checks the token of their "auth" frame, answers with a
// scripted "hello" (any protocol number) and "pong"s, sends whatever frames
// the test asks for, and records everything the clients write. It can stop
// reading (stall), close connections, stop and restart listening, and flood.
//
// Threading: the server runs on a thread of its own. Every public function
// may be called from any thread except that one (an onRecord callback must
// not call back in); the commands take effect before they return.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tirn::testing {

using Json = nlohmann::ordered_json;

struct FakeTirnAppOptions {
  std::string path;  // socket path (the HUD's pipe name)
  std::string token; // the token a client must present
  // Protocol of the hello sent after a good auth; nullopt sends none.
  std::optional<std::uint64_t> helloProtocol = 1;
  // Merged into the hello: {"server":{"app","version","exe"},"mode"}.
  Json helloExtra = {{"server", {{"app", "tirnApp"}, {"version", "9.9.9"}}}, {"mode", "test"}};
  bool autoPong = true;
  // Listen backlog; with acceptClients false, connections stay pending
  // there and a full backlog refuses further ones (the busy answer).
  int backlog = 8;
  bool acceptClients = true;
  bool listenNow = true;
};

struct FakeRecord {
  enum class Kind { Accepted, Frame, BadLine, AuthRejected, Closed };
  Kind kind;
  std::uint64_t conn = 0; // connection number, from 1
  Json frame;             // Frame: the parsed frame
  std::string line;       // Frame, BadLine: the line as written
  std::chrono::steady_clock::time_point at;
};

class FakeTirnApp {
public:
  explicit FakeTirnApp(FakeTirnAppOptions options);
  ~FakeTirnApp();
  FakeTirnApp(const FakeTirnApp &) = delete;
  FakeTirnApp &operator=(const FakeTirnApp &) = delete;

  const std::string &path() const { return mOptions.path; }

  // Creates the socket and accepts clients (replacing a stale socket file).
  void listen();
  // Closes the listening socket and removes its file; connections stay.
  void stopListening();
  // Starts accepting after acceptClients was false.
  void startAccepting();

  // Sends to connection `conn` (0: the newest open one). False when there
  // is no such open connection.
  bool send(const Json &frame, std::uint64_t conn = 0);
  bool sendRaw(const std::string &bytes, std::uint64_t conn = 0);
  // Closes one connection (0: the newest) or, with closeAll, every one.
  void close(std::uint64_t conn = 0);
  void closeAll();

  void setAutoPong(bool on);
  void setHelloProtocol(std::optional<std::uint64_t> protocol);
  // Stops (or resumes) reading what clients write: a hung tirnApp.
  void setReading(bool on);

  // Every record so far, oldest first.
  std::vector<FakeRecord> records() const;
  std::size_t recordCount() const;
  // Waits at most `timeout` for a record at index `from` or later that
  // `match` accepts; answers its index.
  std::optional<std::size_t> waitFor(const std::function<bool(const FakeRecord &)> &match,
                                     std::chrono::milliseconds timeout, std::size_t from = 0) const;
  // Shorthand: waits for a frame of type `t` written by a client.
  std::optional<FakeRecord> waitForFrame(const std::string &t, std::chrono::milliseconds timeout,
                                         std::size_t from = 0) const;
  std::size_t openConnections() const;

  // Called for every new record on the server's thread (the standalone
  // program prints them). Set before the first client connects.
  void onRecord(std::function<void(const FakeRecord &)> callback);

private:
  struct Impl;
  FakeTirnAppOptions mOptions;
  std::unique_ptr<Impl> mImpl;
};

// The JSON-lines form of a record; the token in an "auth" frame is replaced
// by "<redacted>" and "authOk" says whether it matched.
Json describeRecord(const FakeRecord &record, const std::string &token);

} // namespace tirn::testing
