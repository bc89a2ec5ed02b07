// Test helper: sends the daemon's log into a temporary file for the scope
// of one test and hands back what was written.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "log.hpp"

namespace tirncap::testing {

class LogCapture {
public:
  explicit LogCapture(const char *filter = "trace") : mFile(std::tmpfile()) {
    log::configure(filter, "never", ::fileno(mFile));
  }
  ~LogCapture() {
    log::configure(std::nullopt, "never", 2);
    std::fclose(mFile);
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Everything logged so far.
  std::string text() const {
    std::string all;
    char buf[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = ::pread(::fileno(mFile), buf, sizeof buf, offset)) > 0) {
      all.append(buf, static_cast<std::size_t>(n));
      offset += n;
    }
    return all;
  }

  // The messages only (without the "[time LEVEL target] " prefix), in order,
  // each prefixed by its level name, e.g. "WARN [encoder] ...".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    const auto all = text();
    std::size_t start = 0;
    while (start < all.size()) {
      auto end = all.find('\n', start);
      if (end == std::string::npos) {
        end = all.size();
      }
      const auto line = all.substr(start, end - start);
      start = end + 1;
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

private:
  std::FILE *mFile;
};

} // namespace tirncap::testing
