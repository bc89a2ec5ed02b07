// The JSON type of the host: insertion-ordered, so answers and reports keep
// the member order the protocol gives and frames pass through untouched. And
// the JSON form of the rectangle every layer speaks in, for the page and the
// pipe (C++ code hands Rect values to one another as they are).
#pragma once

#include "platform/rect.hpp"

#include <nlohmann/json.hpp>

namespace tirnhud {

using Json = nlohmann::ordered_json;

// {"x","y","width","height"}.
Json rectToJson(const Rect &rect);
// Reads an object with exactly the four keys; throws tirn::Error naming the
// first missing or mistyped member.
Rect rectFromJson(const Json &value);

} // namespace tirnhud
