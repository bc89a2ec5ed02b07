// Text from outside sources (window titles, process names, a server's
// answer, a control line, a requested path) checked or made fit for JSON,
// logs and C interfaces.
#pragma once

#include <string>
#include <string_view>

namespace tirn {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// NUL is a character like any other here.
bool isValidUtf8(std::string_view bytes);

// `in` with every byte that does not start a valid sequence, and every NUL
// (which would cut the text short in a C interface), replaced by U+FFFD.
std::string validUtf8(std::string_view in);

// ISO 8859-1 text (X11's STRING type) as UTF-8.
std::string latin1ToUtf8(std::string_view in);

} // namespace tirn
