// The control channel's reading of standard input, fed through a pipe.
#include "run_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace tirncap {
namespace {

using Kind = ControlEvent::Kind;

TEST(StopCommand, AnyCaseSurroundingSpaceOnly) {
  const std::pair<const char *, bool> cases[] = {
      {"stop", true},         {"STOP", true},   {"  STOP  ", true}, {"\tStoP\r", true},
      {"stop now", false},    {"s top", false}, {"", false},        {"stopp", false},
      {"\xC5\xBFtop", false}, // U+017F folds to "s" only under Unicode rules
  };
  for (const auto &[line, expected] : cases) {
    EXPECT_EQ(isStopCommand(line), expected) << '"' << line << '"';
  }
}

// Writes `input` into a pipe, closes it, and reads every event up to the end.
std::vector<ControlEvent> readAll(const std::string &input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  ControlReader reader(fds[0]);
  std::vector<ControlEvent> events;
  for (int i = 0; i < 100; ++i) { // bounded: the input has far fewer lines
    events.push_back(reader.next());
    if (events.back().kind == Kind::EndOfInput) {
      break;
    }
  }
  close(fds[0]);
  return events;
}

std::vector<Kind> kinds(const std::vector<ControlEvent> &events) {
  std::vector<Kind> out;
  for (const auto &e : events) {
    out.push_back(e.kind);
  }
  return out;
}

TEST(ControlReader, LinesAndEnd) {
  const std::pair<std::string, std::vector<Kind>> cases[] = {
      {"", {Kind::EndOfInput}},
      {"hello\r\n  STOP  \r\n", {Kind::Other, Kind::Stop, Kind::EndOfInput}},
      {"stop now\nstop", {Kind::Other, Kind::Stop, Kind::EndOfInput}}, // last line without line end
      {"\xff\xfe\nstop\n", {Kind::ReadError, Kind::Stop, Kind::EndOfInput}},
      {"\xed\xa0\x80\n", {Kind::ReadError, Kind::EndOfInput}}, // an encoded surrogate
      {"caf\xc3\xa9\n", {Kind::Other, Kind::EndOfInput}},
  };
  for (const auto &[input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(kinds(readAll(input)), expected);
  }
}

TEST(ControlReader, ReadErrorKeepsChannelOpen) {
  ControlReader reader(-1); // not a descriptor: every read fails
  ControlEvent first = reader.next();
  EXPECT_EQ(first.kind, Kind::ReadError);
  EXPECT_FALSE(first.error.empty());
  EXPECT_EQ(reader.next().kind, Kind::ReadError);
}

} // namespace
} // namespace tirncap
