// A HUD IPC client on its own thread against the fake tirnApp, over a real
// Unix domain socket in a private temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tirn/fake_tirnapp.hpp"
#include "tirn/hudipc/client.hpp"
#include "tirn/testing/temp_dir.hpp"

namespace tirn::hudipc::test {

using namespace std::chrono_literals;
using testing::FakeRecord;
using testing::FakeTirnApp;
using testing::FakeTirnAppOptions;
using testing::TempDir;

// Generous bound for anything that should happen promptly; tests never
// assert on time, they only stop waiting.
inline constexpr auto kPatience = 10s;

// A compact text of an event, for failure messages and the token check.
inline std::string describe(const Event &event) {
  return std::visit(
      [](const auto &e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ConnectingEvent>)
          return "connecting";
        else if constexpr (std::is_same_v<T, ConnectedEvent>)
          return "connected " + e.serverApp + " " + e.serverVersion + " " + e.serverMode;
        else if constexpr (std::is_same_v<T, FrameEvent>)
          return "frame " + e.frame.dump();
        else if constexpr (std::is_same_v<T, SessionEvent>) {
          if (!e.session)
            return "session none";
          std::string text = "session " + e.session->id.value_or("<none>") + " root " +
                             e.session->cacheRoot.value_or("<none>");
          for (const auto &root : e.session->allowedRoots)
            text += " allowed " + root;
          return text;
        } else if constexpr (std::is_same_v<T, DisconnectedEvent>)
          return "disconnected " + e.reason;
        else if constexpr (std::is_same_v<T, AttachPipeEvent>)
          return "attach pipe " + e.pipe;
        else
          return "stopped " + e.reason + " kind " + std::to_string(static_cast<int>(e.kind));
      },
      event);
}

inline bool isWarning(const Event &e, const std::string &reason) {
  auto *f = std::get_if<FrameEvent>(&e);
  return f && f->frame.value("t", "") == "hud.client.warning" &&
         f->frame.value("reason", "") == reason;
}

inline bool isFrame(const Event &e, const std::string &t) {
  auto *f = std::get_if<FrameEvent>(&e);
  return f && f->frame.value("t", "") == t;
}

template <class T> bool is(const Event &e) {
  return std::holds_alternative<T>(e);
}

class ClientHarness {
public:
  static constexpr const char *kToken = "tok-3f9a1c-never-print-me";

  ClientHarness() : mPipe((mDir.path() / "hud.sock").string()) {}

  ~ClientHarness() { stop(); }

  FakeTirnAppOptions serverOptions() const {
    FakeTirnAppOptions o;
    o.path = mPipe;
    o.token = kToken;
    return o;
  }

  FakeTirnApp &serve(FakeTirnAppOptions options) {
    mServer = std::make_unique<FakeTirnApp>(std::move(options));
    return *mServer;
  }
  FakeTirnApp &serve() { return serve(serverOptions()); }
  FakeTirnApp &server() { return *mServer; }
  void dropServer() { mServer.reset(); }

  // Spawn-mode configuration with short retry timings.
  IpcConfig spawnConfig() const {
    IpcConfig c;
    c.spawned = true;
    c.endpoint = Endpoint{mPipe, kToken, false};
    c.retryDelay = 50ms;
    c.clientVersion = "T1.2.3";
    return c;
  }

  void start(IpcConfig config) {
    auto [out, outRx] = makeOutgoingQueue();
    auto [evTx, ev] = makeEventQueue();
    mOut = std::move(out);
    mEvents = std::move(ev);
    mThread = std::make_unique<IpcThread>(std::move(config), std::move(evTx), std::move(outRx));
  }

  OutgoingSender &out() { return mOut; }
  EventReceiver &events() { return mEvents; }
  const std::vector<Event> &seen() const { return mSeen; }
  const std::filesystem::path &dir() const { return mDir.path(); }
  const std::string &pipe() const { return mPipe; }

  // Takes events until one matches; answers it (nullopt on time-out or when
  // the client has gone). Every event taken is kept in seen().
  template <class Pred>
  std::optional<Event> waitEvent(Pred match, std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      Event e;
      auto status = mEvents.receiveFor(e, 100ms);
      if (status == ReceiveStatus::Closed)
        return std::nullopt;
      if (status == ReceiveStatus::Empty)
        continue;
      mSeen.push_back(e);
      if (match(e))
        return e;
    }
    return std::nullopt;
  }
  template <class T> std::optional<T> waitFor(std::chrono::milliseconds patience = kPatience) {
    auto e = waitEvent([](const Event &ev) { return is<T>(ev); }, patience);
    if (!e)
      return std::nullopt;
    return std::get<T>(*e);
  }

  // Waits until the client thread has ended (its event queue closed).
  bool waitClientEnd() {
    return !waitEvent([](const Event &) { return false; }).has_value() &&
           mEvents.tryReceive(mScratch) == ReceiveStatus::Closed;
  }

  std::string history() const {
    std::string text;
    for (const auto &e : mSeen)
      text += "  " + describe(e) + "\n";
    return text;
  }

  void stop() {
    mOut.close();
    mEvents.close();
    mThread.reset(); // joins
    // The token is a secret: no event the host saw may carry it, whatever
    // happened in the test (only the auth frame on the pipe holds it).
    for (const auto &e : mSeen)
      EXPECT_EQ(describe(e).find(kToken), std::string::npos) << describe(e);
  }

private:
  TempDir mDir{"hudipc"};
  std::string mPipe;
  std::unique_ptr<FakeTirnApp> mServer;
  OutgoingSender mOut;
  EventReceiver mEvents;
  std::unique_ptr<IpcThread> mThread;
  std::vector<Event> mSeen;
  Event mScratch;
};

} // namespace tirn::hudipc::test
