// HTTP status texts, for the programs that speak HTTP as a client or answer
// a webview's requests.
#pragma once

#include <string_view>

namespace tirn::http {

// The standard reason phrase of an HTTP status ("" when it has none).
std::string_view reasonPhrase(long status);

} // namespace tirn::http
