// The daemon's log sent into a capture file for the scope of one test.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <tirn/testing/log_capture.hpp>

#include "log.hpp"

namespace tirncap::testing {

class DaemonLog : public tirn::testing::LogCapture {
public:
  explicit DaemonLog(const char *filter = "trace")
      : LogCapture([filter](std::FILE *file) { log::configure(filter, "never", ::fileno(file)); },
                   [] { log::configure(std::nullopt, "never", 2); }) {}

  // The messages only (without the "[time LEVEL target] " prefix), in order,
  // each prefixed by its level name, e.g. "WARN [encoder] ...".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string &line : lines()) {
      const auto level = line.find(' ') + 1;
      const auto close = line.find("] ");
      if (level == 0 || close == std::string::npos) {
        continue;
      }
      auto name = line.substr(level, 5);
      name.erase(name.find_last_not_of(' ') + 1);
      out.push_back(name + " " + line.substr(close + 2));
    }
    return out;
  }
};

} // namespace tirncap::testing
