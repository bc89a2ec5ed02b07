#include "ipc/forwarder.hpp"

#include "platform/log.hpp"

namespace tirnhud {

std::uint64_t Forwarder::forward(const Json &frame) {
  // Measured once, by its compact text, as the backlog's byte budget counts.
  const std::size_t size = frame.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  const std::uint64_t n = mBacklog.record(frame, size);
  Json payload = Json::object();
  payload["n"] = n;
  payload["frame"] = frame;
  std::string failure;
  try {
    if (!mEmit(kIpcEvent, std::move(payload))) {
      failure = "the webview is gone";
    }
  } catch (const std::exception &e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    logWarn("could not forward an IPC frame: " + failure);
  }
  return n;
}

} // namespace tirnhud
