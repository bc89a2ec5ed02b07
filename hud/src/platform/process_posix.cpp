#include "platform/process.hpp"

#include <filesystem>

namespace tirnhud {

std::optional<std::string> executableDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) {
    return std::nullopt;
  }
  return exe.parent_path().string();
}

std::tm utcCalendar(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

} // namespace tirnhud
