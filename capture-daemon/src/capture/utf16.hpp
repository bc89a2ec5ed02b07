// UTF-16 (as Windows hands out text) to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tirncap::capture {

// Converts up to the first NUL. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

} // namespace tirncap::capture
