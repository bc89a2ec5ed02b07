#include "platform/process.hpp"

namespace tirnhud {

// An unset variable and one set to the empty string both give nullopt, so callers treat them
// alike.
std::optional<std::string> nonEmptyVariable(const EnvLookup &env, const char *name) {
  auto value = env(name);
  if (!value || value->empty())
    return std::nullopt;
  return value;
}

} // namespace tirnhud
