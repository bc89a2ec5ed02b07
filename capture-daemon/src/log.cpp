/*
 * Filters, formats and writes the daemon's log records. configure(), directly or through init()
 * from the environment, parses a Filter into one process-wide State together with the output
 * descriptor and a colour flag. write() asks that filter about level and target, then about the
 * message text, builds one line with formatLine() and sends it with a single locked writeAll().
 * Filter keeps its directives ordered by target length, so enabled() can scan from the back and
 * stop at the first covering one. Message text passes through appendEscaped(), so control bytes
 * show up as visible escapes.
 */
#include "log.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <unistd.h>

#include <tirn/text.hpp>

namespace tirncap::log {
namespace {

// Case-insensitive: "WARN" and "Warn" both give Level::Warn, and any other word gives nullopt.
std::optional<Level> parseLevel(std::string_view text) {
  const std::string lower = tirn::lowerAscii(text);
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto &[name, level] : kNames) {
    if (lower == name) {
      return level;
    }
  }
  return std::nullopt;
}

// A directive for "a::b" covers "a::b" and "a::b::c", never "a::bc".
bool covers(std::string_view name, std::string_view target) {
  if (target.size() == name.size()) {
    return target == name;
  }
  return target.size() > name.size() + 1 && target.substr(0, name.size()) == name &&
         target.substr(name.size(), 2) == "::";
}

// Process-wide configuration. Written by configure() before other threads
// start, read-only afterwards; mWriteMutex serialises the writes.
struct State {
  Filter filter = Filter::parse("info");
  bool styled = false;
  // Descriptor 2 is standard error until configure() replaces it.
  int fd = 2;
  std::mutex writeMutex;
};

State &state() {
  static State s;
  return s;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write() may accept fewer bytes than asked; the loop drops the written prefix and sends the
    // rest, retrying after a signal interruption.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return; // a broken log channel must not take the daemon down
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string_view levelColour(Level level) {
  switch (level) {
  case Level::Error:
    return "\x1b[31m";
  case Level::Warn:
    return "\x1b[33m";
  case Level::Info:
    return "\x1b[32m";
  case Level::Debug:
    return "\x1b[34m";
  default:
    // Trace, and Off if it is ever passed, take this colour.
    return "\x1b[36m";
  }
}

} // namespace

Filter Filter::parse(std::string_view spec, std::vector<std::string> *problems) {
  Filter filter;
  std::string_view directives = spec;
  // Only the first '/' splits: everything after it, further slashes included, is the pattern, so
  // "debug/a/b" has directive "debug" and pattern "a/b".
  if (const auto slash = spec.find('/'); slash != std::string_view::npos) {
    directives = spec.substr(0, slash);
    const std::string pattern(spec.substr(slash + 1));
    try {
      // A pattern that fails to compile leaves mRegex empty, so matches() then lets every message
      // through.
      filter.mRegex.emplace(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error &e) {
      if (problems) {
        problems->push_back(fmt::format("invalid regular expression '{}': {}", pattern, e.what()));
      }
    }
  }
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const auto token = tirn::trim(directives.substr(0, comma));
    // Advancing before the empty-token check lets "info,,debug" skip the empty middle token
    // instead of looping on it.
    directives =
        comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (token.empty()) {
      continue;
    }
    const auto eq = token.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parseLevel(token)) {
        filter.mDirectives.push_back({std::nullopt, *level});
      } else {
        // A bare word that is not a level name becomes a target enabled up to Trace, with no
        // problem recorded.
        filter.mDirectives.push_back({std::string(token), Level::Trace});
      }
      continue;
    }
    const auto name = tirn::trim(token.substr(0, eq));
    const auto level = parseLevel(tirn::trim(token.substr(eq + 1)));
    // Both "=debug" and "x=loud" land here and are skipped.
    if (!level || name.empty()) {
      if (problems) {
        problems->push_back(fmt::format("ignoring directive '{}'", token));
      }
      continue;
    }
    filter.mDirectives.push_back({std::string(name), *level});
  }
  // Nothing usable at all: errors only, so failures are never silent by accident.
  if (filter.mDirectives.empty()) {
    filter.mDirectives.push_back({std::nullopt, Level::Error});
  }
  // Most specific last; a later directive of equal specificity wins.
  std::stable_sort(filter.mDirectives.begin(), filter.mDirectives.end(),
                   [](const Directive &a, const Directive &b) {
                     // Specificity is target length plus one, and zero for the default: for
                     // "info,tirncap_daemon::pipeline=debug" the keys are 0 and 25, so the
                     // pipeline directive sorts last.
                     const auto la = a.target ? a.target->size() + 1 : 0;
                     const auto lb = b.target ? b.target->size() + 1 : 0;
                     return la < lb;
                   });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (auto it = mDirectives.rbegin(); it != mDirectives.rend(); ++it) {
    if (!it->target || covers(*it->target, target)) {
      // The first covering directive from the back decides. With the filter above, Debug for
      // "tirncap_daemon::pipeline::encoder" passes (4 <= 4) while Debug for "tirncap_daemon" falls
      // to the default (4 > 3). An Off directive rejects every level, and Level::Off itself is
      // never enabled.
      return level != Level::Off && static_cast<int>(level) <= static_cast<int>(it->level);
    }
  }
  // Reached only when there is no default directive and no target directive covers this target.
  return false;
}

bool Filter::matches(std::string_view message) const {
  // regex_search finds the pattern anywhere in the message; it need not match the whole text.
  return !mRegex || std::regex_search(message.begin(), message.end(), *mRegex);
}

std::string_view levelName(Level level) {
  switch (level) {
  case Level::Error:
    return "ERROR";
  case Level::Warn:
    return "WARN";
  case Level::Info:
    return "INFO";
  case Level::Debug:
    return "DEBUG";
  case Level::Trace:
    return "TRACE";
  default:
    return "OFF";
  }
}

namespace {

// Messages carry outside text (a server's error body, a file name); control
// bytes in it could move the cursor, recolour or rewrite the reader's
// terminal, or hide a line. They are written as visible escapes; a line end
// starts an indented continuation line.
void appendEscaped(std::string &line, std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      line += "\n    ";
    } else if (c == '\t') {
      line += '\t';
    } else if (c < 0x20 || c == 0x7f) {
      // Example: byte 0x1b becomes the four visible characters \x1b.
      line += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      // C1 controls (U+0080..U+009F) in UTF-8; terminals obey some of them.
      line += fmt::format("\\u{:04x}", static_cast<unsigned char>(message[i + 1]));
      ++i;
    } else {
      line += static_cast<char>(c);
    }
  }
}

} // namespace

std::string formatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view target, std::string_view message, bool styled) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  // Second resolution in UTC; to_time_t drops the fractional part of `when`.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string line;
  line.reserve(message.size() + target.size() + 40);
  line += '[';
  line += stamp;
  line += ' ';
  // Padding to five columns keeps "INFO " and "ERROR" the same width, so the targets line up.
  const auto name = fmt::format("{:<5}", levelName(level));
  if (styled) {
    // Only the level name is coloured; the reset follows it, so the target and message stay plain.
    line += levelColour(level);
    line += name;
    line += "\x1b[0m";
  } else {
    line += name;
  }
  line += ' ';
  line += target;
  line += "] ";
  appendEscaped(line, message);
  line += '\n';
  return line;
}

void init() {
  const char *filter = std::getenv(kFilterVariable);
  const char *style = std::getenv(kStyleVariable);
  // Unset variables become nullopt and an empty style, which configure() turns into "info" and a
  // terminal check.
  configure(filter ? std::optional<std::string_view>(filter) : std::nullopt, style ? style : "");
}

void configure(std::optional<std::string_view> filter, std::string_view style, int fd) {
  auto &s = state();
  std::vector<std::string> problems;
  // An empty value reads like an unset one: the parent meant "default".
  const bool unset = !filter || tirn::trim(*filter).empty();
  s.filter = Filter::parse(unset ? std::string_view("info") : *filter, &problems);
  s.fd = fd;
  if (style == "always") {
    s.styled = true;
  } else if (style == "never") {
    s.styled = false;
  } else {
    // Any other style value, empty included, colours only when fd is a terminal.
    s.styled = ::isatty(fd) == 1;
  }
  // s.filter is already replaced, so these warnings pass through the new filter and appear only if
  // it enables Warn for kMain.
  for (const auto &problem : problems) {
    log(Level::Warn, kMain, "[main] {}: {}", kFilterVariable, problem);
  }
}

bool enabled(Level level, std::string_view target) {
  // log() uses this to skip formatting when the level is off; the regular expression is checked
  // later in write().
  return state().filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto &s = state();
  // The regular expression sees the formatted message, before escaping.
  if (!s.filter.enabled(level, target) || !s.filter.matches(message)) {
    return;
  }
  // Formatting happens outside the lock; only the write is serialised, so one record's bytes go
  // out together.
  const auto line = formatLine(std::chrono::system_clock::now(), level, target, message, s.styled);
  std::lock_guard lock(s.writeMutex);
  writeAll(s.fd, line);
}

} // namespace tirncap::log
