// Small ASCII text helpers for names, options and protocol words (never for
// text a person wrote: bytes past ASCII pass through untouched).
#pragma once

#include <string>
#include <string_view>

namespace tirn {

// The blanks of the C locale's isspace(): space, \t, \n, \v, \f, \r.
inline constexpr std::string_view kAsciiBlanks = " \t\n\v\f\r";

// `text` without leading and trailing blanks.
std::string_view trim(std::string_view text);

// A-Z made a-z (or a-z made A-Z); every other byte as it is.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

} // namespace tirn
