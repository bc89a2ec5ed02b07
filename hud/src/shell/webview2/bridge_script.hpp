// The script the WebView2 shell puts into every document before the page's
// own: `window.tirnHost` (invoke, listen, cacheUrl) over the webview's web
// messages. Commands go out as {"id","command","args"} text; replies come
// back as {"reply": id, "ok", "value" | "error"}, event batches as
// {"events": [[name, payload], ...]}.
#pragma once

#include <string>
#include <string_view>

namespace tirnhud::webview2 {

std::string bridgeScript(std::string_view cacheOrigin);

} // namespace tirnhud::webview2
