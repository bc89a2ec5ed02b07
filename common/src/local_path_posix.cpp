/*
 * POSIX path rules: only '/' separates, absolute means a leading slash, and canonical resolution
 * goes through std::filesystem::canonical, so the path must exist.
 */
#include <tirn/local_path.hpp>

#include <filesystem>
#include <system_error>

namespace tirn {

bool isAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::optional<std::string> canonicalPath(std::string_view path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec)
    return std::nullopt;
  return resolved.string();
}

namespace detail {

bool isPathSeparator(char c) {
  return c == '/';
}

std::string plainSpelling(const std::string &canonical) {
  // A canonical POSIX path has a single spelling.
  return canonical;
}

} // namespace detail

} // namespace tirn
