// The check kit's results and the three forms of its report: the table on
// standard output, report.json and a self-contained report.html (styles and
// screenshots inline, nothing fetched).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tirn::check {

enum class Status { Pass, Fail, Unavailable };

const char *statusName(Status status);

struct Screenshot {
  std::string caption;
  std::vector<std::uint8_t> png;
};

// One check's outcome. Every outcome has a reason a person can act on:
// what was seen for a pass, what went wrong for a fail, what is missing
// (an element, a runtime, an API that failed with its code) otherwise.
struct CheckResult {
  std::string id;
  std::string title;
  Status status = Status::Unavailable;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> details; // shown in order
  std::vector<Screenshot> screenshots;
  std::chrono::milliseconds duration{0};

  CheckResult &detail(std::string key, std::string value) {
    details.emplace_back(std::move(key), std::move(value));
    return *this;
  }
};

struct Report {
  std::string version;   // the suite's version
  std::string bundle;    // the bundle folder the programs came from
  std::string machine;   // Windows version (and Wine's, when it is Wine)
  std::string startedAt; // UTC, ISO 8601
  std::chrono::milliseconds duration{0};
  std::vector<CheckResult> checks;

  bool anyFailed() const;
};

std::string tableText(const Report &report);
std::string jsonText(const Report &report);
std::string htmlText(const Report &report);

std::string base64(const std::vector<std::uint8_t> &bytes);

} // namespace tirn::check
