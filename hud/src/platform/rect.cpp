/*
 * Text forms of a rectangle and a window handle for log lines.
 */
#include "platform/rect.hpp"

#include <cstdio>

namespace tirnhud {

std::string describeRect(const Rect &rect) {
  return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "@" +
         std::to_string(rect.x) + "," + std::to_string(rect.y);
}

std::string formatHandle(NativeWindow handle) {
  char buf[24];
  // 24 bytes hold "0x", up to 16 hex digits of a 64-bit value and the terminator.
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(handle));
  return buf;
}

} // namespace tirnhud
