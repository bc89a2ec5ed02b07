#include "platform/process.hpp"

namespace tirnhud {

std::string trimAscii(const std::string &text) {
  const char *blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

} // namespace tirnhud
