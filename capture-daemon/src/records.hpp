// Machine-readable output on standard output: one compact JSON value per
// line. Event records are objects with an "event" member whose members are
// written in ascending byte order of their names (nlohmann::json keeps
// objects sorted that way).
//
// Threading: a RecordWriter may be shared by any number of threads; each
// line leaves in a single write, so records never interleave and each one
// reaches the reader as soon as it is complete. The run's last record is
// written with finish(): a record another thread writes after it (a bus
// error racing a stop) is dropped, so the last line is always the last.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tirncap {

// The record line (with its line feed) for event `name` with `members`
// (an object; its "event" member, if any, is replaced by `name`). Text that
// is not valid UTF-8 is written with U+FFFD in place of the broken bytes.
std::string eventLine(std::string_view name, nlohmann::json members = nlohmann::json::object());

// Any JSON value as one compact line with its line feed, keeping the
// value's own member order (used with nlohmann::ordered_json for listings).
std::string jsonLine(const nlohmann::ordered_json &value);

class RecordWriter {
public:
  explicit RecordWriter(int fd) : mFd(fd) {}

  // Writes the event record. Returns false when the output is gone.
  bool event(std::string_view name, nlohmann::json members = nlohmann::json::object());
  // Writes an already complete line (ending in a line feed).
  bool line(std::string_view text);
  // Writes the event record as the last one: every later event or line is
  // dropped (and answers false). False when the output is gone or a last
  // record was written before.
  bool finish(std::string_view name, nlohmann::json members = nlohmann::json::object());

private:
  bool writeLocked(std::string_view text);

  int mFd;
  std::mutex mMutex;      // serialises writes to mFd
  bool mFinished = false; // under mMutex
};

// The process's writer for standard output.
RecordWriter &stdoutRecords();

} // namespace tirncap
