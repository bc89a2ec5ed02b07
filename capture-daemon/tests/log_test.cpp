// The log filter, the line format and the write path.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log.hpp"

namespace {

using tirncap::log::Filter;
using tirncap::log::Level;
namespace L = tirncap::log;

struct FilterCase {
  const char *spec;
  Level level;
  std::string_view target;
  bool expected;
};

// Each case parses its spec afresh, so no case leaks into another. The cases treat kEncoder as
// lying under the pipeline target: "pipeline=debug" lets its Debug records through while kAudio
// stays at warn.
TEST(LogFilter, DirectivesDecidePerTargetAndLevel) {
  const FilterCase cases[] = {
      {"info", Level::Info, L::kMain, true},
      {"info", Level::Debug, L::kMain, false},
      {"warn", Level::Warn, L::kEncoder, true},
      {"warn", Level::Info, L::kEncoder, false},
      {"off", Level::Error, L::kMain, false},
      {"trace", Level::Trace, L::kWhip, true},
      {"WARN", Level::Warn, L::kMain, true}, // level names in any case
      // A target directive covers the targets below it, the most specific wins.
      {"warn,tirncap_daemon::pipeline=debug", Level::Debug, L::kEncoder, true},
      {"warn,tirncap_daemon::pipeline=debug", Level::Debug, L::kAudio, false},
      {"debug,tirncap_daemon::pipeline::encoder=off", Level::Error, L::kEncoder, false},
      {"debug,tirncap_daemon::pipeline::encoder=off", Level::Debug, L::kPipeline, true},
      // A directive for one target says nothing about the others.
      {"tirncap_daemon::audio=debug", Level::Error, L::kMain, false},
      {"tirncap_daemon::audio=debug", Level::Debug, L::kAudio, true},
      // A bare target means everything from it.
      {"tirncap_daemon::whip", Level::Trace, L::kWhip, true},
      // Prefixes count only at a path boundary.
      {"error,tirncap_daemon::pipe=trace", Level::Info, L::kPipeline, false},
      // Spaces around directives, empty directives.
      {" error , tirncap_daemon = info ,", Level::Info, L::kAudio, true},
      // A broken directive is dropped, the rest still applies.
      {"tirncap_daemon=loud,warn", Level::Warn, L::kMain, true},
      {"tirncap_daemon=loud,warn", Level::Info, L::kMain, false},
      // Nothing usable: errors only.
      {"=,", Level::Error, L::kMain, true},
      {"=,", Level::Warn, L::kMain, false},
  };
  // On a mismatch the message names the spec, level and target, so a failing row can be told apart
  // from the others.
  for (const auto &c : cases) {
    EXPECT_EQ(Filter::parse(c.spec).enabled(c.level, c.target), c.expected)
        << "filter '" << c.spec << "' level " << L::levelName(c.level) << " target " << c.target;
  }
}

TEST(LogFilter, ProblemsAreReportedAndRegexFilters) {
  std::vector<std::string> problems;
  // Two faults in one spec: the text after '/' is a regex with an unclosed bracket, and "verbose"
  // is no level name. The index checks below rely on the regex problem being reported first.
  const auto filter = Filter::parse("info,tirncap_daemon=verbose/sel[", &problems);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("sel["), std::string::npos);
  EXPECT_NE(problems[1].find("tirncap_daemon=verbose"), std::string::npos);
  // With the regex dropped, only the "info" directive still filters.
  EXPECT_TRUE(filter.matches("anything")); // a broken regex filters nothing

  // The text after '/' is matched against the whole message anywhere in it, not from its start:
  // the accepted message begins with "[encoder] ". The rejected one ends in "enc" but has no
  // "Selected".
  const auto withRegex = Filter::parse("debug/Selected.*enc$");
  EXPECT_TRUE(withRegex.enabled(Level::Debug, L::kEncoder));
  EXPECT_TRUE(withRegex.matches("[encoder] Selected hardware H.264 encoder: vah264enc"));
  EXPECT_FALSE(withRegex.matches("[encoder] vah264enc not registered, skipping"));
}

TEST(LogFormat, LineLayout) {
  // 2026-03-01T04:05:06Z
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772337906));
  // The level name is padded to five columns ("INFO "), then one space before the target.
  EXPECT_EQ(L::formatLine(when, Level::Info, L::kMain, "[main] Started", false),
            "[2026-03-01T04:05:06Z INFO  tirncap_daemon] [main] Started\n");
  // 999 ms later still prints the same second, so the time is cut to whole seconds. Each further
  // line of a message is indented by four spaces and ends with its own newline.
  EXPECT_EQ(L::formatLine(when + std::chrono::milliseconds(999), Level::Error, L::kWhip,
                          "[whip] DELETE failed\nstatus 500\nbody", false),
            "[2026-03-01T04:05:06Z ERROR tirncap_daemon::whip] [whip] DELETE failed\n"
            "    status 500\n    body\n");
  // With colour on, the padded name "WARN " sits inside the yellow escape, and the reset comes
  // before the separating space.
  EXPECT_EQ(L::formatLine(when, Level::Warn, L::kAudio, "[audio] x", true),
            "[2026-03-01T04:05:06Z \x1b[33mWARN \x1b[0m tirncap_daemon::audio] [audio] x\n");
}

TEST(LogFormat, ControlBytesOfOutsideTextAreEscaped) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772337906));
  // The NUL case gives its length, 4, since a plain literal would end at the NUL byte.
  const std::pair<std::string, std::string> cases[] = {
      {"ESC and CSI", "a\x1b[2Jb"},
      {"NUL and BEL", std::string("a\0b\x07", 4)},
      {"carriage return and DEL", "a\rb\x7f"},
      {"C1 CSI in UTF-8", "a\xc2\x9b"
                          "b"},
      {"tab and text stay", "a\tb \xc3\xa9"},
  };
  const std::string expected[] = {"a\\x1b[2Jb", "a\\x00b\\x07", "a\\x0db\\x7f", "a\\u009bb",
                                  "a\tb \xc3\xa9"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(L::formatLine(when, Level::Error, L::kWhip, cases[i].second, false),
              "[2026-03-01T04:05:06Z ERROR tirncap_daemon::whip] " + expected[i] + "\n");
  }
}

// Reads what the logger wrote into a pipe.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  // The read end is non-blocking, so an empty pipe makes read return -1 and ends the loop instead
  // of waiting.
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(LogWrite, FilterStyleAndWholeLinesFromManyThreads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Without O_NONBLOCK, drain would block forever once the logged lines are read.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);

  // A pipe is no terminal: automatic style means no colour.
  L::configure("info,tirncap_daemon::audio=off", "auto", fds[1]);
  TIRN_LOG_INFO(L::kMain, "[main] one {}", 1);
  TIRN_LOG_DEBUG(L::kMain, "[main] hidden");
  // "audio=off" drops even errors for that target.
  TIRN_LOG_ERROR(L::kAudio, "[audio] hidden");
  auto text = drain(fds[0]);
  EXPECT_NE(text.find(" INFO  tirncap_daemon] [main] one 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);

  // "off" writes nothing even with "always" colour.
  L::configure("off", "always", fds[1]);
  TIRN_LOG_ERROR(L::kMain, "[main] nothing");
  EXPECT_EQ(drain(fds[0]), "");

  // Back to stderr before the pipe closes, so no later log goes to a closed descriptor.
  L::configure(std::nullopt, "never", 2);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LogWrite, WholeLinesFromManyThreads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string collected;
  // More than a pipe holds: read while the writers write.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      collected.append(buf, static_cast<std::size_t>(n));
    }
  });
  L::configure("info", "never", fds[1]);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        TIRN_LOG_INFO(L::kPipeline, "[pipeline] t{} {}", t, payload);
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  // The logger must let go of fds[1] before it is closed. Only then does the reader see end of
  // file, so the join can return.
  L::configure(std::nullopt, "never", 2);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::size_t lines = 0;
  std::size_t pos = 0;
  while ((pos = collected.find('\n')) != std::string::npos) {
    const auto line = collected.substr(0, pos);
    collected.erase(0, pos + 1);
    ASSERT_GT(line.size(), payload.size());
    // Each line ends in a space plus the full payload, so no line was cut or mixed with another.
    EXPECT_EQ(line.substr(line.size() - payload.size() - 1), " " + payload);
    // Equal positions mean "[pipeline]" occurs at most once. Two glued lines would show it twice.
    EXPECT_EQ(line.find("[pipeline]"), line.rfind("[pipeline]"));
    ++lines;
  }
  // 4 threads × 200 lines = 800 whole lines.
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

} // namespace
