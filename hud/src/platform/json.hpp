// The JSON type of the host: insertion-ordered, so answers and reports keep
// the member order the protocol gives and frames pass through untouched.
#pragma once

#include <nlohmann/json.hpp>

namespace tirnhud {
using Json = nlohmann::ordered_json;
} // namespace tirnhud
