// The control channel's reading of standard input, fed through a pipe, and
// the ending of a reading thread that is blocked on it.
#include "run_control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tirncap {
namespace {

using Kind = ControlEvent::Kind;

// Bounds waits for something that happens at once on an idle machine; only
// a broken reader runs into them.
constexpr auto kPatience = std::chrono::seconds(30);

struct Pipe {
  int read = -1;
  int write = -1;

  Pipe() {
#ifdef _WIN32
    int fds[2];
    EXPECT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
#else
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
#endif
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void put(const std::string &text) const {
    EXPECT_EQ(::write(write, text.data(), static_cast<unsigned>(text.size())),
              static_cast<int>(text.size()));
  }
  void closeRead() {
    if (read >= 0) {
      ::close(std::exchange(read, -1));
    }
  }
  void closeWrite() {
    if (write >= 0) {
      ::close(std::exchange(write, -1));
    }
  }
};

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
  Pipe pipe;
  pipe.put(input);
  pipe.closeWrite();
  ControlReader reader(pipe.read);
  std::vector<ControlEvent> events;
  for (int i = 0; i < 100; ++i) { // bounded: the input has far fewer lines
    events.push_back(reader.next());
    if (events.back().kind == Kind::EndOfInput) {
      break;
    }
  }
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
#ifdef _WIN32
  GTEST_SKIP() << "the C runtime treats a descriptor that is not one as a fatal fault";
#endif
  ControlReader reader(-1); // not a descriptor: every read fails
  ControlEvent first = reader.next();
  EXPECT_EQ(first.kind, Kind::ReadError);
  EXPECT_FALSE(first.error.empty());
  EXPECT_EQ(reader.next().kind, Kind::ReadError);
}

TEST(ControlReader, InterruptEndsABlockedRead) {
  Pipe pipe; // stays open and silent: next() blocks
  ControlReader reader(pipe.read);
  auto next = std::async(std::launch::async, [&] { return reader.next().kind; });
  // Whether the interrupt lands before or during the read, the read ends.
  reader.interrupt();
  ASSERT_EQ(next.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(next.get(), Kind::Interrupted);
  // And stays ended, even with input waiting.
  pipe.put("stop\n");
  EXPECT_EQ(reader.next().kind, Kind::Interrupted);
}

// Records what a channel hands over, and lets the test wait for it.
struct Seen {
  std::mutex mutex;
  std::vector<Kind> kinds;
  std::promise<void> gotLines;
  std::size_t expected;

  explicit Seen(std::size_t lines) : expected(lines) {}
  void add(const ControlEvent &event) {
    std::lock_guard lock(mutex);
    kinds.push_back(event.kind);
    if (kinds.size() == expected) {
      gotLines.set_value();
    }
  }
  std::vector<Kind> taken() {
    std::lock_guard lock(mutex);
    return kinds;
  }
};

TEST(ControlChannel, StopJoinsTheThreadBlockedOnSilentInput) {
  Pipe pipe;
  Seen seen(2);
  auto gotLines = seen.gotLines.get_future();
  auto channel = std::make_unique<ControlChannel>(
      pipe.read, [&](const ControlEvent &event) { seen.add(event); });
  pipe.put("hello\n STOP \n");
  ASSERT_EQ(gotLines.wait_for(kPatience), std::future_status::ready);
  // The thread now waits for more input that never comes; stop() ends that
  // wait and joins it (the test would hang here otherwise).
  auto stopped = std::async(std::launch::async, [&] { channel->stop(); });
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  // Nothing is handed over after the stop, even input that is there.
  pipe.put("stop\n");
  pipe.closeWrite();
  channel.reset();
  EXPECT_EQ(seen.taken(), (std::vector<Kind>{Kind::Other, Kind::Stop}));
}

TEST(ControlChannel, EndOfInputIsHandedOverAndEndsTheThread) {
  Pipe pipe;
  Seen seen(2);
  auto gotEnd = seen.gotLines.get_future();
  ControlChannel channel(pipe.read, [&](const ControlEvent &event) { seen.add(event); });
  pipe.put("stop now");
  pipe.closeWrite();
  ASSERT_EQ(gotEnd.wait_for(kPatience), std::future_status::ready);
  channel.stop();
  EXPECT_EQ(seen.taken(), (std::vector<Kind>{Kind::Other, Kind::EndOfInput}));
}

} // namespace
} // namespace tirncap
