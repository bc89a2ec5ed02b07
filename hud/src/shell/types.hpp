// Small value types shared by the window shell, the overlay and the settings
// pieces. Plain values: safe to copy between threads.
#pragma once

#include "platform/json.hpp"
#include "platform/log_level.hpp"
#include "platform/rect.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tirnhud {

// The level of a line handed to the host's log function: the host's own
// log level under the name the shell pieces use.
using Severity = LogLevel;

// The host's log function. Must never throw; may be called from any thread.
using LogFn = std::function<void(Severity, std::string_view)>;

// {"x","y","width","height"}.
Json rectToJson(const Rect &rect);
// Reads an object with exactly the four keys; throws tirn::Error naming the
// first missing or mistyped member.
Rect rectFromJson(const Json &value);
// "{width}x{height}@{x},{y}", the form used in log lines.
std::string describeRect(const Rect &rect);
// "0x" followed by upper-case hexadecimal digits without leading zeros.
std::string formatHandle(NativeWindow handle);

} // namespace tirnhud
