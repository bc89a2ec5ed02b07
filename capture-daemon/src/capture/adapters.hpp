// The machine's display adapters, by name, as `probe` reports them.
#pragma once

#include <string>
#include <vector>

namespace tirncap::capture {

struct RawAdapter {
  std::string description; // UTF-8, as the system gives it
  bool software = false;   // a software renderer or a virtual device
};

// The platform layer's hook: every adapter in enumeration order. Never
// throws; an adapter whose description cannot be read is left out.
std::vector<RawAdapter> enumerateAdapters();

// Hardware adapters only, descriptions trimmed of surrounding white space,
// empty ones dropped; order kept.
std::vector<std::string> keepAdapters(const std::vector<RawAdapter> &adapters);

// keepAdapters(enumerateAdapters()).
std::vector<std::string> listAdapters();

} // namespace tirncap::capture
