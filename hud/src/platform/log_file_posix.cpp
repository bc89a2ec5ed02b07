#include "platform/log_file.hpp"

namespace tirnhud {

// Mode "a" creates a missing file and places every write at its end.
std::FILE *openLogForAppend(const std::string &path) {
  return std::fopen(path.c_str(), "a");
}

} // namespace tirnhud
