// The "state" frame the host reports to tirnApp, and the rule that the same
// report is never sent twice in a row on one connection.
#pragma once

#include "platform/json.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tirnhud {

struct StateInputs {
  bool panelOpen = false;
  bool visible = false;
  // The attached window as the attach tracker describes it (with `bounds`
  // as x/y/width/height and an optional `monitor`), or null.
  Json attached = nullptr;
  bool hotkeyRegistered = false;
  std::optional<std::string> webviewVersion;
};

// {"t":"state","panel","visible","attached","hotkeyRegistered"[,"webview2"]}
Json buildStateReport(const StateInputs &inputs);

// The attached window in the report's form: bounds with single-letter keys,
// `monitor` ({index, dpi}) only when both are known.
Json attachedForReport(const Json &attached);

// Sends reports through `trySend` (non-blocking queueing on the link) unless
// equal to the last one the link accepted. Thread-safe.
class StateReporter {
public:
  // Queues without waiting; answers the failure text, or nullopt on success.
  using TrySend = std::function<std::optional<std::string>(const Json &)>;

  explicit StateReporter(TrySend trySend) : mTrySend(std::move(trySend)) {}

  // True when the report was queued now.
  bool report(const Json &state);

  // Forget the last report so the next one goes out even if unchanged.
  void forget();

private:
  TrySend mTrySend;
  std::mutex mLock; // guards mLast
  std::optional<Json> mLast;
};

} // namespace tirnhud
