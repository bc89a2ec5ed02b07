/*
 * Extracts the path part of a URL as a view into it, dropping scheme, authority, query and
 * fragment.
 */
#include <tirn/url_path.hpp>

namespace tirn {

std::string_view urlPath(std::string_view url) {
  const auto colon = url.find(':');
  std::string_view rest = colon == std::string_view::npos ? url : url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto pathStart = rest.find_first_of("/?#");
    rest = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

} // namespace tirn
