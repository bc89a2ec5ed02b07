// The daemon's log: one human-readable line per record on standard error,
// "[{time} {LEVEL} {target}] {message}".
//
// Which records are written is set by the filter variable TIRNCAP_LOG: a
// comma-separated list of directives, each a level ("error", "warn", "info",
// "debug", "trace", "off"), a "{target}={level}" pair, or a bare target
// (everything from it), optionally followed by "/" and a regular expression
// that a message must contain. A directive for a target also covers the
// targets below it ("tirncap_daemon::pipeline" covers
// "tirncap_daemon::pipeline::encoder"); the most specific one wins. Unset,
// the filter is "info". TIRNCAP_LOG_STYLE picks colour: "always", "never",
// anything else means "when standard error is a terminal".
//
// Threading: configure once (init()/configure()) before other threads start;
// after that every function here may be called from any thread. Each record
// goes out in one write, so lines of different threads never interleave.
#pragma once

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tirncap::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The daemon's targets (its module paths).
inline constexpr std::string_view kMain = "tirncap_daemon";
inline constexpr std::string_view kPipeline = "tirncap_daemon::pipeline";
inline constexpr std::string_view kEncoder = "tirncap_daemon::pipeline::encoder";
inline constexpr std::string_view kAudio = "tirncap_daemon::audio";
inline constexpr std::string_view kWhip = "tirncap_daemon::whip";

inline constexpr const char *kFilterVariable = "TIRNCAP_LOG";
inline constexpr const char *kStyleVariable = "TIRNCAP_LOG_STYLE";

// A parsed filter value. Pure value type.
class Filter {
public:
  // Parses a filter value. Unknown level names and a broken regular
  // expression are dropped and described in `problems` (the caller logs them
  // once the logger works); the rest of the value still applies.
  static Filter parse(std::string_view spec, std::vector<std::string> *problems = nullptr);

  bool enabled(Level level, std::string_view target) const;
  // True when the message passes the optional regular expression.
  bool matches(std::string_view message) const;

private:
  struct Directive {
    std::optional<std::string> target; // nullopt: the default level
    Level level;
  };
  std::vector<Directive> mDirectives; // sorted: most specific last
  std::optional<std::regex> mRegex;
};

// The level name in capitals ("ERROR", "WARN", ...).
std::string_view levelName(Level level);

// One complete record line including its line feed. Continuation lines of a
// multi-line message are indented by four spaces.
std::string formatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view target, std::string_view message, bool styled);

// Reads TIRNCAP_LOG and TIRNCAP_LOG_STYLE and writes to standard error.
void init();
// Explicit set-up: filter value (nullopt = unset), style value, output
// descriptor. Problems in the filter are logged at warn as "[main] ...".
void configure(std::optional<std::string_view> filter, std::string_view style, int fd = 2);

bool enabled(Level level, std::string_view target);
// Writes one record (after the regular-expression check) if enabled.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args &&...args) {
  if (!enabled(level, target)) {
    return;
  }
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace tirncap::log

// Usage: TIRN_LOG_INFO(tirncap::log::kMain, "[main] Listening on {}", port);
// The message is only formatted when the target's level lets it through.
#define TIRN_LOG_ERROR(target, ...)                                                                \
  ::tirncap::log::log(::tirncap::log::Level::Error, target, __VA_ARGS__)
#define TIRN_LOG_WARN(target, ...)                                                                 \
  ::tirncap::log::log(::tirncap::log::Level::Warn, target, __VA_ARGS__)
#define TIRN_LOG_INFO(target, ...)                                                                 \
  ::tirncap::log::log(::tirncap::log::Level::Info, target, __VA_ARGS__)
#define TIRN_LOG_DEBUG(target, ...)                                                                \
  ::tirncap::log::log(::tirncap::log::Level::Debug, target, __VA_ARGS__)
#define TIRN_LOG_TRACE(target, ...)                                                                \
  ::tirncap::log::log(::tirncap::log::Level::Trace, target, __VA_ARGS__)
