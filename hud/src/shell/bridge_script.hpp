// The script that installs `window.tirnHost` in every page before any page
// script runs, and the expression that delivers a batch of events to it.
#pragma once

#include <string>
#include <string_view>

namespace tirnhud {

// Installs window.tirnHost. Commands travel through the WebKit script
// message handler `handlerName` (with reply); events arrive through the
// non-writable window.__tirnHostEmit(batch), batch = [[event, payload], ...].
std::string bridgeScript(std::string_view handlerName, std::string_view cacheScheme);

// The expression that delivers `batchJson` (a JSON array of pairs).
std::string eventBatchScript(const std::string &batchJson);

} // namespace tirnhud
