// The path part of a URL, as the webview shells and the HUD's image cache
// read the URLs of their own schemes.
#pragma once

#include <string_view>

namespace tirn {

// The path without query or fragment, still percent-encoded: after
// "scheme://authority" when there is one, else after "scheme:"; "" when
// there is none ("hudcache://localhost", "x://host?q=/y").
std::string_view urlPath(std::string_view url);

} // namespace tirn
