#include "platform/process.hpp"

namespace tirnhud {

// The Windows host keeps its log beside the data folder tirnApp gives it, so
// the executable's folder is not a candidate.
std::optional<std::string> executableDir() {
  return std::nullopt;
}

std::tm utcCalendar(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

} // namespace tirnhud
