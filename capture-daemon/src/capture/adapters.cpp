/*
 * Turns raw adapter records into reported names: software adapters are skipped, each description
 * is trimmed of ASCII white space, and empty results are dropped, keeping order.
 */
#include "capture/adapters.hpp"

namespace tirncap::capture {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::vector<std::string> keepAdapters(const std::vector<RawAdapter> &adapters) {
  std::vector<std::string> kept;
  for (const auto &adapter : adapters) {
    if (adapter.software) {
      continue;
    }
    const auto &d = adapter.description;
    std::size_t first = 0;
    std::size_t last = d.size();
    while (first < last && isSpace(d[first])) {
      ++first;
    }
    while (last > first && isSpace(d[last - 1])) {
      --last;
    }
    // A description of white space only, such as " \t", leaves first equal to last and adds
    // nothing.
    if (last > first) {
      kept.push_back(d.substr(first, last - first));
    }
  }
  return kept;
}

std::vector<std::string> listAdapters() {
  return keepAdapters(enumerateAdapters());
}

} // namespace tirncap::capture
