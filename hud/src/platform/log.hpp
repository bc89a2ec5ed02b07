// The HUD host's process-wide log: one optional file plus standard error.
//
// Every line reads "{time} [tirnhud] {level} {message}" with the time in UTC
// to the millisecond. Any thread may log; the file is written under one lock
// so lines never interleave, standard error is written outside it. Logging
// never throws and never blocks on anything but that lock.
#pragma once

#include "platform/log_level.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirnhud {

// The level of a line handed to a component's log function: the host's own
// log level under the name the shell pieces use.
using Severity = LogLevel;

// A component's log function. Must never throw; may be called from any
// thread.
using LogFn = std::function<void(Severity, std::string_view)>;

std::string_view levelName(LogLevel level);

// "2025-01-02T03:04:05.678Z" for the given instant.
std::string formatLogTime(std::chrono::system_clock::time_point when);

// The whole line without its line feed.
std::string formatLogLine(std::chrono::system_clock::time_point when, LogLevel level,
                          std::string_view message);

class LogSink {
public:
  // The one sink of the process.
  static LogSink &instance();

  // Tries the candidates in order (append, create when missing) and keeps the
  // first that opens. When every one fails, logs the "could not open a log
  // file" warning and goes on with standard error only. Call once, at start-up,
  // before other threads log.
  void open(const std::vector<std::string> &candidates);

  void write(LogLevel level, std::string_view message) noexcept;

  // The file in use, when one is open.
  std::optional<std::string> path() const;
  bool broken() const noexcept { return mBroken.load(); }

  // Points standard-error output somewhere else (tests).
  void setErrorStream(std::FILE *stream) { mStderr = stream; }

  LogSink() = default;
  ~LogSink();
  LogSink(const LogSink &) = delete;
  LogSink &operator=(const LogSink &) = delete;

private:
  mutable std::mutex mLock;   // guards mFile and mPath
  std::FILE *mFile = nullptr; // owned; closed in the destructor
  std::optional<std::string> mPath;
  std::atomic<bool> mBroken{false};
  std::FILE *mStderr = stderr;
};

void logLine(LogLevel level, std::string_view message) noexcept;
inline void logDebug(std::string_view m) noexcept {
  logLine(LogLevel::Debug, m);
}
inline void logInfo(std::string_view m) noexcept {
  logLine(LogLevel::Info, m);
}
inline void logWarn(std::string_view m) noexcept {
  logLine(LogLevel::Warn, m);
}
inline void logError(std::string_view m) noexcept {
  logLine(LogLevel::Error, m);
}

} // namespace tirnhud
