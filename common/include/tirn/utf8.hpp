// Text from outside sources (window titles, process names) made fit for JSON
// and logs: every result is valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tirn {

// `in` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view in);

// ISO 8859-1 text (X11's STRING type) as UTF-8.
std::string latin1ToUtf8(std::string_view in);

} // namespace tirn
