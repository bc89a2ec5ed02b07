// Event records and listings as they reach the parent's pipe.
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "records.hpp"

namespace {

using nlohmann::json;

TEST(Records, MembersInByteOrderCompactOneLine) {
  struct Case {
    const char *event;
    json members;
    const char *line;
  };
  const Case cases[] = {
      {"ready",
       {{"platform", "windows"}, {"native", true}, {"encoder", "mfh264enc"}, {"codec", "h264"}},
       R"({"codec":"h264","encoder":"mfh264enc","event":"ready","native":true,"platform":"windows"})"},
      {"hw_unavailable",
       {{"reason", "no_hw_h264_encoder"},
        {"fallback", "chromium_getdisplaymedia"},
        {"codec", "h264"}},
       R"({"codec":"h264","event":"hw_unavailable","fallback":"chromium_getdisplaymedia","reason":"no_hw_h264_encoder"})"},
      // Upper case sorts before lower case, "_" between them: byte order.
      {"x",
       {{"b", 1}, {"B", 2}, {"_", 3}, {"a b", 4}},
       R"({"B":2,"_":3,"a b":4,"b":1,"event":"x"})"},
      // A member named "event" cannot displace the record's own name.
      {"stopped",
       {{"event", "forged"}, {"reason", "stdin"}},
       R"({"event":"stopped","reason":"stdin"})"},
      // Escaping by the JSON rules; control characters never break the line.
      {"error",
       {{"code", "pipeline_error"}, {"message", "bad \"src\"\n\tline2 \x01 é"}},
       "{\"code\":\"pipeline_error\",\"event\":\"error\",\"message\":\"bad \\\"src\\\"\\n\\tline2 "
       "\\u0001 é\"}"},
      // Text that is not UTF-8 (a broken device string) still gives a valid record.
      {"error",
       {{"message", std::string("a\xff"
                                "b")}},
       "{\"event\":\"error\",\"message\":\"a\xef\xbf\xbd"
       "b\"}"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tirncap::eventLine(c.event, c.members), std::string(c.line) + "\n");
  }
}

TEST(Records, ListingKeepsItsOwnMemberOrder) {
  nlohmann::ordered_json item;
  item["id"] = 1;
  item["name"] = "Monitor: screen (10x10)";
  item["source_type"] = "monitor";
  EXPECT_EQ(tirncap::jsonLine(nlohmann::ordered_json::array({item})),
            R"j([{"id":1,"name":"Monitor: screen (10x10)","source_type":"monitor"}])j"
            "\n");
  EXPECT_EQ(tirncap::jsonLine(nlohmann::ordered_json::array()), "[]\n");
}

TEST(Records, ConcurrentWritersProduceWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string collected;
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      collected.append(buf, static_cast<std::size_t>(n));
    }
  });
  {
    tirncap::RecordWriter writer(fds[1]);
    std::vector<std::thread> writers;
    // Larger than a pipe's atomic write size, so the writer's lock matters.
    const std::string big(10000, 'm');
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          EXPECT_TRUE(writer.event("error", {{"code", t}, {"message", big}}));
        }
      });
    }
    for (auto &w : writers) {
      w.join();
    }
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  int lines = 0;
  std::size_t pos;
  while ((pos = collected.find('\n')) != std::string::npos) {
    const auto record = json::parse(collected.substr(0, pos)); // throws on a torn line
    EXPECT_EQ(record["message"].get<std::string>().size(), 10000u);
    collected.erase(0, pos + 1);
    ++lines;
  }
  EXPECT_TRUE(collected.empty());
  EXPECT_EQ(lines, 150);
}

// A stop's "stopped" is the last line even when another thread (the bus
// loop with a pipeline error) writes at the same moment.
TEST(Records, NothingFollowsTheLastRecord) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    tirncap::RecordWriter writer(fds[1]);
    EXPECT_TRUE(writer.event("ready", {{"codec", "h264"}}));
    std::atomic<bool> go{false};
    std::thread racer([&] {
      while (!go) {
      }
      for (int i = 0; i < 200; ++i) {
        writer.event("error", {{"code", "pipeline_error"}});
      }
    });
    go = true;
    EXPECT_TRUE(writer.finish("stopped", {{"reason", "stdin"}}));
    racer.join();
    EXPECT_FALSE(writer.event("error", {{"code", "pipeline_error"}}));
    EXPECT_FALSE(writer.line("{}\n"));
    EXPECT_FALSE(writer.finish("stopped", {{"reason", "eos"}}));
  }
  ::close(fds[1]);
  std::string collected;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    collected.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ASSERT_FALSE(collected.empty());
  collected.pop_back(); // the last line feed
  const auto last = collected.substr(collected.rfind('\n') + 1);
  EXPECT_EQ(last, R"({"event":"stopped","reason":"stdin"})");
  EXPECT_EQ(collected.find(R"({"codec":"h264","event":"ready"})"), 0u);
}

TEST(Records, ClosedOutputIsReportedNotFatal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  tirncap::RecordWriter writer(fds[1]);
  // With SIGPIPE ignored (as GStreamer's network code expects) the write fails.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writer.event("stopped", {{"reason", "stdin"}}));
  ::signal(SIGPIPE, previous);
  ::close(fds[1]);
}

} // namespace
