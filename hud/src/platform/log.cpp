/*
 * Formats log lines and writes them through the process-wide LogSink. Each write builds the whole
 * line first. It appends the line to the file under mLock, then copies it to the error stream
 * outside the lock. A failed file write or flush sets mBroken once; from then on the file is
 * skipped and a single warning on the error stream says why. logLine and the inline helpers all
 * route to the one static instance.
 */
#include "platform/log.hpp"

#include "platform/log_file.hpp"
#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tirnhud {

std::string_view levelName(LogLevel level) {
  switch (level) {
  case LogLevel::Debug:
    return "debug";
  case LogLevel::Info:
    return "info";
  case LogLevel::Warn:
    return "warn";
  case LogLevel::Error:
    return "error";
  }
  // Reached only for a value outside the four enumerators.
  return "info";
}

std::string formatLogTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch());
  auto secs = duration_cast<seconds>(ms);
  auto milli = (ms - secs).count();
  // Example: 1.5 s before the epoch is -1500 ms, which truncates to -1 s and -500 ms. It is then
  // adjusted to -2 s and 500 ms, so the time reads 23:59:58.500.
  if (milli < 0) { // instants before 1970 round towards the earlier second
    milli += 1000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  const std::tm tm = utcCalendar(t);
  char buf[96]; // room for any int the compiler can imagine in each field
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(milli));
  return buf;
}

std::string formatLogLine(std::chrono::system_clock::time_point when, LogLevel level,
                          std::string_view message) {
  std::string line = formatLogTime(when);
  line += " [tirnhud] ";
  line += levelName(level);
  line += ' ';
  line += message;
  return line;
}

LogSink &LogSink::instance() {
  static LogSink sink;
  return sink;
}

LogSink::~LogSink() {
  if (mFile != nullptr) {
    std::fclose(mFile);
  }
}

void LogSink::open(const std::vector<std::string> &candidates) {
  {
    std::lock_guard lock(mLock);
    for (const auto &candidate : candidates) {
      // Append mode: an existing log is never truncated.
      if (std::FILE *file = openLogForAppend(candidate)) {
        mFile = file;
        mPath = candidate;
        return;
      }
    }
  }
  // Reached only when no candidate opened, including an empty candidate list. The lock scope has
  // already ended, which matters because write() locks the same non-recursive mutex.
  std::string list;
  for (const auto &candidate : candidates) {
    if (!list.empty()) {
      list += ", ";
    }
    list += candidate;
  }
  write(LogLevel::Warn, "could not open a log file — tried " + list);
}

std::optional<std::string> LogSink::path() const {
  std::lock_guard lock(mLock);
  return mPath;
}

void LogSink::write(LogLevel level, std::string_view message) noexcept {
  try {
    const auto now = std::chrono::system_clock::now();
    std::string line = formatLogLine(now, level, message);
    line += '\n';
    std::string failure;
    // Checked without the lock to skip locking once the file is abandoned, and again under it
    // because another thread may have set the flag meanwhile.
    if (!mBroken.load()) {
      std::lock_guard lock(mLock);
      if (mFile != nullptr && !mBroken.load()) {
        const std::size_t written = std::fwrite(line.data(), 1, line.size(), mFile);
        if (written != line.size() || std::fflush(mFile) != 0) {
          // errno is read right away, before later calls can change it. A zero errno is reported
          // as a short write.
          const int err = errno;
          failure = err != 0 ? std::strerror(err) : "short write";
        }
      }
    }
    // The error stream gets every line, whether or not the file took it.
    std::fwrite(line.data(), 1, line.size(), mStderr);
    if (!failure.empty()) {
      bool expected = false;
      // Exactly one thread wins the flag, so the warning appears once.
      if (mBroken.compare_exchange_strong(expected, true)) {
        std::string warn =
            formatLogLine(now, LogLevel::Warn,
                          "log file writes are failing (" + failure + ") — stderr only from here");
        warn += '\n';
        std::fwrite(warn.data(), 1, warn.size(), mStderr);
      }
    }
    std::fflush(mStderr);
  } catch (...) {
    // Logging must never take the caller down (out of memory while formatting).
  }
}

void logLine(LogLevel level, std::string_view message) noexcept {
  LogSink::instance().write(level, message);
}

} // namespace tirnhud
