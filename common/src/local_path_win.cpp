// Windows: canonical paths are the final path of a handle the system opened
// (links and junctions resolved), in the extended-length spelling.
#include <tirn/local_path.hpp>
#include <tirn/win/text.hpp>

#include <filesystem>

namespace tirn {

namespace win {

std::optional<std::string> finalPathOf(HANDLE file) {
  DWORD size = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0)
    return std::nullopt;
  std::wstring out(size, L'\0');
  DWORD written = GetFinalPathNameByHandleW(file, out.data(), size, FILE_NAME_NORMALIZED);
  if (written == 0 || written >= size)
    return std::nullopt;
  out.resize(written);
  return narrow(out);
}

} // namespace win

// A drive with its root (C:\...) or a UNC or extended-length path (two
// separators first).
// (libstdc++'s path::is_absolute does not take a UNC share as a root.)
bool isAbsolutePath(std::string_view path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && detail::isPathSeparator(path[2]);
  const bool unc =
      path.size() >= 3 && detail::isPathSeparator(path[0]) && detail::isPathSeparator(path[1]);
  return drive || unc;
}

std::optional<std::string> canonicalPath(std::string_view path) {
  // Attributes only: a file that is open for writing elsewhere still
  // resolves, and a folder needs backup semantics to be opened at all.
  win::OwnedHandle file(CreateFileW(win::widen(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file)
    return std::nullopt;
  return win::finalPathOf(file.get());
}

namespace detail {

bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string plainSpelling(const std::string &canonical) {
  static constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  static constexpr std::string_view kLocal = "\\\\?\\";
  if (canonical.starts_with(kUnc))
    return "\\\\" + canonical.substr(kUnc.size());
  if (canonical.starts_with(kLocal))
    return canonical.substr(kLocal.size());
  return canonical;
}

} // namespace detail

} // namespace tirn
