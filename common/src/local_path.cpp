/*
 * Compares paths by their separator-delimited components and collects the spellings under which an
 * absolute root may appear. rootForms resolves the root once and keeps the given text, its
 * canonical form and its plain spelling, each only once.
 */
#include <tirn/local_path.hpp>

#include <algorithm>

namespace tirn {

namespace {

// A leading separator becomes a "/" component, and runs of separators yield no empty parts, so
// "/a//b/" splits into "/", "a", "b".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && detail::isPathSeparator(path.front()))
    out.emplace_back("/");
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !detail::isPathSeparator(path[end]))
      ++end;
    if (end > start)
      out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void addUnique(std::vector<std::string> &list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end())
    list.push_back(std::move(value));
}

} // namespace

bool startsWithComponents(std::string_view path, std::string_view root) {
  const auto p = components(path);
  const auto r = components(root);
  // An empty root never matches, and components compare whole, so "/ab" does not start with "/a".
  return !r.empty() && r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

std::optional<RootForms> rootForms(std::string_view text) {
  if (text.empty() || !isAbsolutePath(text))
    return std::nullopt;
  auto canonical = canonicalPath(text);
  if (!canonical)
    return std::nullopt;
  RootForms forms;
  forms.canonical = *canonical;
  addUnique(forms.allowed, std::string(text));
  addUnique(forms.allowed, *canonical);
  addUnique(forms.allowed, detail::plainSpelling(*canonical));
  return forms;
}

} // namespace tirn
