// The frame codec: cutting a byte stream into frames, the size limits, the
// two frame problems, and the writer's sequence stamping.
#include <gtest/gtest.h>

#include <string>

#include "tirn/hudipc/frame.hpp"

namespace tirn::hudipc {
namespace {

using NeedMore = FrameReader::NeedMore;

bool isNeedMore(const FrameReader::Result &r) {
  return std::holds_alternative<NeedMore>(r);
}

// Records a test failure when the result is not a frame, then returns a null Json so the caller's
// checks still run instead of throwing from std::get.
Json frameOf(FrameReader::Result r) {
  EXPECT_TRUE(std::holds_alternative<Json>(r));
  return std::holds_alternative<Json>(r) ? std::get<Json>(r) : Json();
}

// Gives nullopt both for a frame and for NeedMore, so a test can compare the result directly with
// the problem it expects.
std::optional<FrameProblem> problemOf(const FrameReader::Result &r) {
  if (auto *p = std::get_if<FrameProblem>(&r))
    return *p;
  return std::nullopt;
}

// A JSON object line of exactly `size` bytes: {"t":"x","p":"aaa…"}.
std::string objectLineOfSize(std::size_t size) {
  const std::string head = R"({"t":"x","p":")";
  const std::string tail = R"("})";
  // Head is 14 bytes and tail 2, so size must be at least 16 or the unsigned subtraction wraps;
  // size 20 gives four 'a' bytes.
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(FrameReader, DeliversEveryFrameOfOneReadInOrder) {
  FrameReader reader;
  // Both frames arrive in one push; successive next() calls hand them out one at a time, then
  // NeedMore once the buffer holds no complete line.
  reader.push("{\"t\":\"a\",\"seq\":7}\n{\"t\":\"b\"}\n");
  Json first = frameOf(reader.next());
  EXPECT_EQ(first["t"], "a");
  EXPECT_EQ(first["seq"], 7); // the server's own seq passes through
  EXPECT_EQ(frameOf(reader.next())["t"], "b");
  EXPECT_TRUE(isNeedMore(reader.next()));
}

TEST(FrameReader, FrameSplitOverThreeReadsComesOnceWithItsLineFeed) {
  FrameReader reader;
  reader.push("{\"t\":\"mess");
  EXPECT_TRUE(isNeedMore(reader.next()));
  reader.push("age.new\",\"text\":\"hi\"}");
  EXPECT_TRUE(isNeedMore(reader.next()));
  // This push ends the first frame and starts the next, so exactly one frame comes out and the
  // partial "nex" stays buffered for the following push.
  reader.push("\n{\"t\":\"nex");
  EXPECT_EQ(frameOf(reader.next())["text"], "hi");
  EXPECT_TRUE(isNeedMore(reader.next()));
  reader.push("t\"}\n");
  EXPECT_EQ(frameOf(reader.next())["t"], "next");
}

TEST(FrameReader, KeepsMemberOrderAndUnknownMembers) {
  FrameReader reader;
  reader.push(R"({"z":1,"t":"roster.patch","a":{"y":[1,2],"b":null}})"
              "\n");
  EXPECT_EQ(compactText(frameOf(reader.next())),
            R"({"z":1,"t":"roster.patch","a":{"y":[1,2],"b":null}})");
}

TEST(FrameReader, RepeatedKeysKeepFirstPlaceAndLastValue) {
  // Small objects and big ones (which use a key index) behave alike.
  for (int members : {2, 40}) {
    // With 2 members the line is {"k":0,"m1":1,"k":9}; with 40 it holds k, m1 to m39 and k again,
    // so the repeated key never adds a member.
    std::string line = "{\"k\":0";
    for (int i = 1; i < members; ++i)
      line += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
    line += ",\"k\":9}\n";
    FrameReader reader;
    reader.push(line);
    Json frame = frameOf(reader.next());
    EXPECT_EQ(frame.size(), static_cast<std::size_t>(members)) << members;
    EXPECT_EQ(frame.begin().key(), "k");
    EXPECT_EQ(frame["k"], 9);
  }
}

TEST(FrameReader, SkipsBlankLinesAndClassifiesBadLines) {
  struct Case {
    const char *name;
    std::string line;
    std::optional<FrameProblem> expected; // nullopt: the line is a frame
  };
  const Case cases[] = {
      {"carriage return before line feed", "{\"t\":\"a\"}\r", std::nullopt},
      {"white space around the object", " \t{\"t\":\"a\"} ", std::nullopt},
      {"object without t", "{\"x\":1}", std::nullopt},
      {"array", "[1,2]", FrameProblem::BadJson},
      {"string", "\"hello\"", FrameProblem::BadJson},
      {"two objects", "{\"t\":\"a\"}{\"t\":\"b\"}", FrameProblem::BadJson},
      {"trailing text", "{\"t\":\"a\"} x", FrameProblem::BadJson},
      {"truncated", "{\"t\":\"a\"", FrameProblem::BadJson},
      {"form feed after the object", "{\"t\":\"a\"}\f", FrameProblem::BadJson},
      {"invalid UTF-8 in a string", "{\"t\":\"\xff\"}", FrameProblem::BadJson},
      {"comment", "{\"t\":\"a\"} // c", FrameProblem::BadJson},
      {"number beyond double range", "{\"t\":\"a\",\"n\":1e400}", FrameProblem::BadJson},
      {"large but finite number", "{\"t\":\"a\",\"n\":1e300}", std::nullopt},
  };
  for (const auto &c : cases) {
    FrameReader reader;
    // Blank lines in front are skipped, whatever blanks they hold.
    reader.push("\n \t\r\f\n\r\n" + c.line + "\n");
    auto result = reader.next();
    if (c.expected)
      EXPECT_EQ(problemOf(result), c.expected) << c.name;
    else
      EXPECT_TRUE(std::holds_alternative<Json>(result)) << c.name;
  }
}

TEST(FrameReader, NestingBeyondTheLimitIsBadJson) {
  auto nested = [](std::size_t depth) {
    // The object is one level and adds depth-1 brackets, so the total nesting equals depth:
    // nested(3) is {"t":"x","a":[[]]}.
    return "{\"t\":\"x\",\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  FrameReader reader;
  // The reader delivers the line at the limit, then reports the deeper line as a problem rather
  // than stopping at the first line.
  reader.push(nested(kMaxNestingDepth) + "\n" + nested(kMaxNestingDepth + 1) + "\n");
  EXPECT_TRUE(std::holds_alternative<Json>(reader.next()));
  EXPECT_EQ(problemOf(reader.next()), FrameProblem::BadJson);
}

TEST(FrameReader, LineLimitHoldsWithAndWithoutLineFeed) {
  // Exactly 1 MiB is a frame.
  {
    FrameReader reader;
    // kMaxFrameBytes bytes plus the line feed is accepted, so the limit counts the line without
    // its terminator.
    reader.push(objectLineOfSize(kMaxFrameBytes) + "\n");
    EXPECT_EQ(frameOf(reader.next())["t"], "x");
  }
  // One byte more is TooLong once the line feed arrives…
  {
    FrameReader reader;
    reader.push(objectLineOfSize(kMaxFrameBytes + 1) + "\n");
    EXPECT_EQ(problemOf(reader.next()), FrameProblem::TooLong);
  }
  // …and already before it, fed in read-sized pieces.
  {
    FrameReader reader;
    const std::string line = objectLineOfSize(kMaxFrameBytes + 1);
    std::optional<FrameProblem> problem;
    // The loop stops at the first problem. As long as there is none, buffered() stays within
    // kMaxFrameBytes, so TooLong comes as soon as a line with no line feed outgrows the limit.
    for (std::size_t at = 0; at < line.size() && !problem; at += kReadChunkBytes) {
      reader.push(std::string_view(line).substr(at, kReadChunkBytes));
      problem = problemOf(reader.next());
      if (!problem) {
        EXPECT_LE(reader.buffered(), kMaxFrameBytes);
      }
    }
    EXPECT_EQ(problem, FrameProblem::TooLong);
  }
  // A full buffer of exactly 1 MiB without line feed still waits.
  {
    FrameReader reader;
    // A full limit of blanks with no line feed still waits; the next line feed ends a blank line
    // that is skipped, and the frame behind it arrives.
    reader.push(std::string(kMaxFrameBytes, ' '));
    EXPECT_TRUE(isNeedMore(reader.next()));
    reader.push("\n{\"t\":\"after\"}\n");
    EXPECT_EQ(frameOf(reader.next())["t"], "after");
  }
}

TEST(FrameWriter, StampsTheCountersNextValueInPlaceOfAnySeq) {
  // encodeFrame increments the counter before stamping, so the first frame gets seq 1. A missing
  // seq is appended at the end, an existing seq keeps its place with the new value, and out is
  // replaced rather than appended to. A false result means success.
  std::uint64_t counter = 0;
  std::string out;
  Json first{{"t", "auth"}};
  ASSERT_FALSE(encodeFrame(first, counter, out));
  EXPECT_EQ(out, "{\"t\":\"auth\",\"seq\":1}\n");
  Json second{{"seq", 999}, {"t", "state"}, {"panel", "open"}};
  ASSERT_FALSE(encodeFrame(second, counter, out));
  EXPECT_EQ(out, "{\"seq\":2,\"t\":\"state\",\"panel\":\"open\"}\n");
  EXPECT_EQ(counter, 2u);
}

TEST(FrameWriter, RejectsNonObjectsAndOversizedFrames) {
  // The array is rejected before numbering, so the counter stays 5. The oversized frame takes 6
  // before its size is refused, so the next frame gets 7, and out stays empty after each
  // rejection.
  std::uint64_t counter = 5;
  std::string out;
  Json array = Json::array({1, 2});
  EXPECT_EQ(encodeFrame(array, counter, out), FrameProblem::BadJson);
  EXPECT_EQ(counter, 5u); // a non-object never moves the counter
  EXPECT_TRUE(out.empty());

  Json huge{{"t", "x"}, {"p", std::string(kMaxFrameBytes, 'a')}};
  EXPECT_EQ(encodeFrame(huge, counter, out), FrameProblem::TooLong);
  EXPECT_EQ(counter, 6u); // the gap shows in the sequence
  EXPECT_TRUE(out.empty());

  Json next{{"t", "ping"}};
  ASSERT_FALSE(encodeFrame(next, counter, out));
  EXPECT_EQ(out, "{\"t\":\"ping\",\"seq\":7}\n");
}

TEST(FrameWriter, WritesNoLineBreakInsideAFrameAndRoundTrips) {
  std::uint64_t counter = 0;
  std::string out;
  // The line feeds inside the text are escaped by the encoder, so the only raw line feed is the
  // terminator, and the frame reads back equal to the original.
  Json message{{"t", "message.new"}, {"text", "line one\nline two\r\n\u2028"}, {"n", 1.5}};
  ASSERT_FALSE(encodeFrame(message, counter, out));
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  FrameReader reader;
  reader.push(out);
  EXPECT_EQ(frameOf(reader.next()), message);
}

TEST(FrameWriter, ReplacesInvalidUtf8InsteadOfFailing) {
  std::uint64_t counter = 0;
  std::string out;
  Json message{{"t", "log"}, {"msg", std::string("bad \xff byte")}};
  ASSERT_FALSE(encodeFrame(message, counter, out));
  // The invalid byte comes out as the three-byte sequence shown while the text around it stays, so
  // the frame is still sent.
  EXPECT_NE(out.find("bad \xef\xbf\xbd byte"), std::string::npos);
}

} // namespace
} // namespace tirn::hudipc
