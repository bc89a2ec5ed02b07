/*
 * Turns a session JSON object into a SessionInfo: a string id is copied, and a string cacheRoot
 * that rootForms accepts supplies the canonical root and the allowed roots; anything else leaves
 * those fields default.
 */
#include "tirn/hudipc/events.hpp"

#include <tirn/local_path.hpp>

namespace tirn::hudipc {

SessionInfo sessionInfoFrom(const Json &session) {
  SessionInfo info;
  if (!session.is_object())
    return info;
  if (auto id = session.find("id"); id != session.end() && id->is_string())
    info.id = id->get<std::string>();
  auto root = session.find("cacheRoot");
  if (root == session.end() || !root->is_string())
    return info;
  auto forms = rootForms(root->get_ref<const std::string &>());
  if (!forms)
    return info;
  info.cacheRoot = std::move(forms->canonical);
  info.allowedRoots = std::move(forms->allowed);
  return info;
}

} // namespace tirn::hudipc
