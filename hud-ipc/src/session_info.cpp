#include "tirn/hudipc/events.hpp"

#include <algorithm>

#include "platform.hpp"

namespace tirn::hudipc {

namespace {

// The extended-length spellings Windows gives canonical paths; the image
// cache also accepts the plain spelling of the same root.
std::string withoutExtendedPrefix(const std::string &path) {
  static constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  static constexpr std::string_view kLocal = "\\\\?\\";
  if (path.starts_with(kUnc))
    return "\\\\" + path.substr(kUnc.size());
  if (path.starts_with(kLocal))
    return path.substr(kLocal.size());
  return path;
}

void addUnique(std::vector<std::string> &list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end())
    list.push_back(std::move(value));
}

} // namespace

SessionInfo sessionInfoFrom(const Json &session) {
  SessionInfo info;
  if (!session.is_object())
    return info;
  if (auto id = session.find("id"); id != session.end() && id->is_string())
    info.id = id->get<std::string>();
  auto root = session.find("cacheRoot");
  if (root == session.end() || !root->is_string())
    return info;
  const auto &text = root->get_ref<const std::string &>();
  if (text.empty() || !detail::isAbsolutePath(text))
    return info;
  auto canonical = detail::canonicalPath(text);
  if (!canonical)
    return info;
  info.cacheRoot = *canonical;
  addUnique(info.allowedRoots, text);
  addUnique(info.allowedRoots, *canonical);
  addUnique(info.allowedRoots, withoutExtendedPrefix(*canonical));
  return info;
}

} // namespace tirn::hudipc
