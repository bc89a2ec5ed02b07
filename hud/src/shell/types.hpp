// Small value types shared by the window shell, the overlay and the settings
// pieces. Plain values: safe to copy between threads.
#pragma once

#include "platform/rect.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tirnhud {

// Insertion-ordered JSON: answers keep the member order the page expects.
using Json = nlohmann::ordered_json;

// Severity of a line handed to the host's log function (same order as the
// host's log levels, so a static_cast maps one to the other).
enum class Severity { Debug, Info, Warn, Error };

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
