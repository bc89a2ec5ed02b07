// The named-pipe transport under Windows (run under Wine): the client against
// a small named-pipe server of the test's own, plus the Windows spelling of
// canonical cache roots.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tirn/hudipc/client.hpp"

namespace tirn::hudipc {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 20s;
constexpr const char *kToken = "tok-wine-secret";

std::string uniquePipeName(const char *tag) {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\tirnhud-test-" + std::to_string(GetCurrentProcessId()) + "-" + tag + "-" +
         std::to_string(counter++);
}

std::wstring widen(const std::string &s) {
  return std::wstring(s.begin(), s.end());
}

// One end of a server pipe instance, used with plain blocking calls.
class PipeServer {
public:
  explicit PipeServer(const std::string &name, DWORD instances = 1) {
    mPipe = CreateNamedPipeW(widen(name).c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 65536,
                             65536, 0, nullptr);
  }
  ~PipeServer() {
    if (mPipe != INVALID_HANDLE_VALUE)
      CloseHandle(mPipe);
  }
  bool valid() const { return mPipe != INVALID_HANDLE_VALUE; }

  bool accept() {
    return ConnectNamedPipe(mPipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  }

  // The next line the client wrote, without its line feed.
  std::optional<std::string> readLine() {
    for (int reads = 0; reads < 10000; ++reads) {
      if (auto lf = mPending.find('\n'); lf != std::string::npos) {
        std::string line = mPending.substr(0, lf);
        mPending.erase(0, lf + 1);
        return line;
      }
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(mPipe, buffer, sizeof buffer, &got, nullptr) || got == 0)
        return std::nullopt;
      mPending.append(buffer, got);
    }
    return std::nullopt;
  }

  // Reads lines until one of type `t`.
  std::optional<Json> readFrame(const std::string &t) {
    for (int lines = 0; lines < 1000; ++lines) {
      auto line = readLine();
      if (!line)
        return std::nullopt;
      Json frame = Json::parse(*line, nullptr, false);
      if (frame.is_object() && frame.value("t", "") == t)
        return frame;
    }
    return std::nullopt;
  }

  bool write(const Json &frame) {
    const std::string bytes = frame.dump() + "\n";
    DWORD written = 0;
    return WriteFile(mPipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

  // Closes the server's end, as a tirnApp that quits or restarts does.
  void close() {
    CloseHandle(mPipe);
    mPipe = INVALID_HANDLE_VALUE;
  }

  // Ends this client's connection but keeps the instance.
  void disconnect() { DisconnectNamedPipe(mPipe); }

private:
  HANDLE mPipe = INVALID_HANDLE_VALUE;
  std::string mPending;
};

struct Client {
  explicit Client(const std::string &pipe) {
    IpcConfig config;
    config.spawned = true;
    config.endpoint = Endpoint{pipe, kToken, false};
    config.retryDelay = 100ms;
    config.busyDelay = 20ms;
    config.clientVersion = "W1";
    auto [tx, rx] = makeOutgoingQueue();
    auto [etx, erx] = makeEventQueue();
    out = std::move(tx);
    events = std::move(erx);
    thread.emplace(std::move(config), std::move(etx), std::move(rx));
  }
  ~Client() {
    out.close();
    events.close();
  }

  template <class T> std::optional<T> waitFor() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      Event e;
      auto status = events.receiveFor(e, 100ms);
      if (status == ReceiveStatus::Closed)
        return std::nullopt;
      if (status == ReceiveStatus::Item && std::holds_alternative<T>(e))
        return std::get<T>(e);
    }
    return std::nullopt;
  }
  std::optional<Json> waitForFrame(const std::string &t) {
    for (int i = 0; i < 1000; ++i) {
      auto f = waitFor<FrameEvent>();
      if (!f)
        return std::nullopt;
      if (f->frame.value("t", "") == t)
        return f->frame;
    }
    return std::nullopt;
  }

  OutgoingSender out;
  EventReceiver events;
  std::optional<IpcThread> thread;
};

TEST(NamedPipe, FullSessionOverAnOverlappedPipe) {
  const std::string name = uniquePipeName("session");
  PipeServer server(name);
  ASSERT_TRUE(server.valid());
  Client client(name);
  ASSERT_TRUE(server.accept());

  // auth with the token, then hello → ready.
  auto auth = server.readFrame("auth");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->value("token", ""), kToken);
  EXPECT_EQ(auth->value("seq", 0), 1);
  ASSERT_TRUE(server.write(Json{{"t", "hello"}, {"protocol", 1}, {"server", {{"app", "wine"}}}}));
  auto connected = client.waitFor<ConnectedEvent>();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->serverApp, "wine");
  ASSERT_TRUE(server.readFrame("ready"));

  // Both directions after the handshake.
  ASSERT_TRUE(server.write(Json{{"t", "message.new"}, {"text", "über"}}));
  auto message = client.waitForFrame("message.new");
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["text"], "über");
  client.out.trySend(Outgoing{Json{{"t", "mic.toggle"}}});
  auto mic = server.readFrame("mic.toggle");
  ASSERT_TRUE(mic);
  EXPECT_EQ((*mic)["seq"], 3);

  // A large frame crosses several reads.
  ASSERT_TRUE(server.write(Json{{"t", "big"}, {"p", std::string(200000, 'x')}}));
  auto big = client.waitForFrame("big");
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["p"].get_ref<const std::string &>().size(), 200000u);

  ASSERT_TRUE(server.write(Json{{"t", "cmd"}, {"cmd", "shutdown"}}));
  auto stopped = client.waitFor<StoppedEvent>();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->reason, "server asked us to shut down");
  EXPECT_EQ(stopped->kind, StopKind::Shutdown);
}

TEST(NamedPipe, ServerClosingIsNoticed) {
  for (bool closeHandle : {true, false}) {
    SCOPED_TRACE(closeHandle ? "handle closed" : "instance disconnected");
    const std::string name = uniquePipeName("close");
    PipeServer server(name);
    ASSERT_TRUE(server.valid());
    Client client(name);
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.readFrame("auth"));
    ASSERT_TRUE(server.write(Json{{"t", "hello"}, {"protocol", 1}}));
    ASSERT_TRUE(client.waitFor<ConnectedEvent>());
    // Closing before the client's "ready" is written would end the
    // connection as a failed write of it instead.
    ASSERT_TRUE(server.readFrame("ready"));
    if (closeHandle)
      server.close();
    else
      server.disconnect();
    auto disconnected = client.waitFor<DisconnectedEvent>();
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->reason, "server closed the connection");
  }
}

TEST(NamedPipe, BusyAndMissingPipes) {
  // Every instance is taken: the client retries, then reports the busy pipe.
  const std::string name = uniquePipeName("busy");
  PipeServer server(name, 1);
  ASSERT_TRUE(server.valid());
  HANDLE occupant = CreateFileW(widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(occupant, INVALID_HANDLE_VALUE);
  {
    Client client(name);
    auto failed = client.waitFor<DisconnectedEvent>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, "connect failed: pipe stayed busy");
  }
  CloseHandle(occupant);

  // No such pipe: the connection fails at once with the system's text.
  Client client(uniquePipeName("missing"));
  auto failed = client.waitFor<DisconnectedEvent>();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->reason.starts_with("connect failed: ")) << failed->reason;
  EXPECT_NE(failed->reason, "connect failed: pipe stayed busy");
}

TEST(NamedPipe, CacheRootsInTheWindowsSpelling) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tirnhud-root-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  const std::string text = dir.string();
  SessionInfo info = sessionInfoFrom(Json{{"id", "s"}, {"cacheRoot", text}});
  ASSERT_TRUE(info.cacheRoot);
  EXPECT_TRUE(info.cacheRoot->starts_with("\\\\?\\")) << *info.cacheRoot;
  // As received, canonical, and canonical without the prefix (here the same
  // text as received, so it is listed once).
  const std::string plain = info.cacheRoot->substr(4);
  std::vector<std::string> expected{text, *info.cacheRoot};
  if (plain != text)
    expected.push_back(plain);
  EXPECT_EQ(info.allowedRoots, expected);
  EXPECT_FALSE(sessionInfoFrom(Json{{"cacheRoot", "relative\\dir"}}).cacheRoot);
  EXPECT_FALSE(sessionInfoFrom(Json{{"cacheRoot", "\\no-drive"}}).cacheRoot);
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tirn::hudipc
