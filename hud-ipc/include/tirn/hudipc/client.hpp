// The HUD's IPC client: connects to tirnApp's pipe, proves itself with the
// token, keeps the link alive, hands every frame to the host as an event and
// writes what the host queues. Reconnects when the link breaks; in spawn
// mode it gives up after the reconnect window.
//
// Threading: runClient() runs the whole client on the calling thread, on a
// single-threaded Asio runtime of its own, until it sends StoppedEvent or
// the event queue is closed (the host is gone; then no StoppedEvent is
// sent). The host meets it only through the two queues. To end the client
// from the host, close the outgoing queue (it stops with "shutdown
// requested" when connected) or the event receiver (it returns at once).
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "tirn/hudipc/config.hpp"
#include "tirn/hudipc/events.hpp"

namespace tirn::hudipc {

// Runs the client until it ends (see above). Never throws: every failure
// becomes an event or ends the run. The event sender is released (and the
// event queue thereby closed) when it returns.
void runClient(IpcConfig config, EventSender events, OutgoingReceiver outgoing);

// The IPC thread, named "tirnhud-ipc". The constructor throws
// std::system_error when the thread cannot start (the queue ends are then
// released, so the host sees a closed event queue). `onRuntimeError` is
// called on the IPC thread when the runtime cannot be built; the thread then
// ends and the event queue closes. The destructor joins: close one of the
// queues first.
class IpcThread {
public:
  IpcThread(IpcConfig config, EventSender events, OutgoingReceiver outgoing,
            std::function<void(const std::string &)> onRuntimeError = {});
  ~IpcThread();
  IpcThread(const IpcThread &) = delete;
  IpcThread &operator=(const IpcThread &) = delete;

  void join();

private:
  std::thread mThread;
};

} // namespace tirn::hudipc
