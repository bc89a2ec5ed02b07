/*
 * Converts Rect to and from the host's ordered JSON. rectFromJson reads each of the four members
 * through member<T>. That helper checks presence, integer type and the range of the target type,
 * so a bad field throws tirn::Error naming it instead of being silently truncated.
 */
#include "platform/json.hpp"

#include <tirn/error.hpp>

#include <limits>
#include <string>

namespace tirnhud {

Json rectToJson(const Rect &rect) {
  return Json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

namespace {

template <class T> T member(const Json &value, const char *key) {
  auto it = value.find(key);
  if (it == value.end())
    throw tirn::Error(std::string("missing field `") + key + "`");
  if (!it->is_number_integer())
    throw tirn::Error(std::string("invalid type for `") + key + "`: expected an integer");
  // Unsigned JSON integers need only the maximum check; negative values go through the signed
  // branch. So width -1 is below uint32_t's minimum and throws, and x 3000000000 exceeds int32_t
  // and throws.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw tirn::Error(std::string("invalid value for `") + key + "`: out of range");
    return static_cast<T>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    throw tirn::Error(std::string("invalid value for `") + key + "`: out of range");
  return static_cast<T>(v);
}

} // namespace

Rect rectFromJson(const Json &value) {
  if (!value.is_object())
    throw tirn::Error("invalid type: expected a rectangle object");
  Rect r;
  r.x = member<std::int32_t>(value, "x");
  r.y = member<std::int32_t>(value, "y");
  r.width = member<std::uint32_t>(value, "width");
  r.height = member<std::uint32_t>(value, "height");
  return r;
}

} // namespace tirnhud
