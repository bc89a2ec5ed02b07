// The script that installs `window.tirnHost` (invoke, listen, cacheUrl) in
// every page before any page script runs. One script for every shell: the
// object, the listeners and the error texts are shared; only the transport
// that carries commands, answers and event batches differs per webview.
#pragma once

#include <string>
#include <string_view>

namespace tirnhud {

// A transport is a JavaScript function expression `(deliver) => post`:
// it is handed deliver(batch), batch = [[event, payload], ...], to call for
// every event batch, and answers post(requestText) -> Promise of the
// command's answer (rejected with the host's error), or null when the page
// has no channel to the host (then no tirnHost is installed).
//
// WebKitGTK: commands through the script message handler `handlerName`
// (with reply); event batches through the non-writable
// window.__tirnHostEmit(batch), see eventBatchScript().
std::string webkitTransport(std::string_view handlerName);
// WebView2: web messages. Commands go out as text {"id", "request"}; answers
// come back as {"reply": id, "ok", "value" | "error"}, event batches as
// {"events": [[name, payload], ...]}.
std::string webMessageTransport();

// The whole script for `transport`; cacheUrl(path) answers `cacheBase`
// followed by the percent-encoded path.
std::string bridgeScript(std::string_view transport, std::string_view cacheBase);

// The expression that delivers `batchJson` (a JSON array of pairs) through
// the WebKitGTK transport.
std::string eventBatchScript(const std::string &batchJson);

} // namespace tirnhud
