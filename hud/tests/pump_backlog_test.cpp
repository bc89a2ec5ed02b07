// The backlog kept for the page and the state report's shape and dedupe.
#include "ipc/backlog.hpp"
#include "ipc/state_report.hpp"

#include <gtest/gtest.h>

using namespace tirnhud;

namespace {

// Builds a minimal frame whose type is "t"; the index "i" lets a test tell apart two frames of the
// same type.
Json frame(const std::string &t, int i = 0) {
  return Json{{"t", t}, {"i", i}};
}

// Records the frame with its compact serialized length as its byte cost, the same measure the
// bytes() assertions add up, and returns the number the backlog gave it.
std::uint64_t keep(Backlog &backlog, const Json &f) {
  return backlog.record(f, f.dump().size());
}

// Flattens a snapshot into (number, type) pairs; a frame without "t" shows as an empty type.
std::vector<std::pair<std::uint64_t, std::string>> contents(const Backlog &backlog) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto &item : backlog.snapshot().frames) {
    out.emplace_back(item["n"].get<std::uint64_t>(), item["frame"].value("t", ""));
  }
  return out;
}

} // namespace

// Each state type keeps one entry: speaking #1 (n=1) is replaced by speaking #2, which keeps its
// own number 3 and so sorts after message.new (n=2). That is why frames[1] carries i=2, and why
// bytes() counts only the three surviving frames.
TEST(Backlog, StateTypesKeepOnlyTheirNewestFrameWithItsOwnNumber) {
  Backlog backlog;
  EXPECT_EQ(keep(backlog, frame("speaking", 1)), 1u);
  EXPECT_EQ(keep(backlog, frame("message.new")), 2u);
  EXPECT_EQ(keep(backlog, frame("speaking", 2)), 3u);
  EXPECT_EQ(keep(backlog, frame("settings")), 4u);
  const auto snap = backlog.snapshot();
  EXPECT_EQ(contents(backlog), (std::vector<std::pair<std::uint64_t, std::string>>{
                                   {2, "message.new"}, {3, "speaking"}, {4, "settings"}}));
  EXPECT_EQ(snap.frames[1]["frame"]["i"], 2);
  EXPECT_FALSE(snap.overflowed);
  EXPECT_EQ(backlog.bytes(), frame("message.new").dump().size() +
                                 frame("speaking", 2).dump().size() +
                                 frame("settings").dump().size());
}

// cmd, ack and pong use up numbers 1 to 3 without being stored, so roster gets 4 and is the only
// entry.
TEST(Backlog, TransientFramesAreNumberedButNeverKept) {
  Backlog backlog;
  for (const char *t : {"cmd", "ack", "pong"}) {
    keep(backlog, frame(t));
  }
  EXPECT_EQ(keep(backlog, frame("roster")), 4u);
  EXPECT_EQ(contents(backlog), (std::vector<std::pair<std::uint64_t, std::string>>{{4, "roster"}}));
}

// A capacity of 4 entries and six chat frames (numbers 1 to 6) forces drops and sets overflowed.
// Then hello (n=7) clears everything before it, including the flag and the byte count, so only
// hello and roster (n=8) remain.
TEST(Backlog, HelloStartsTheStoryAgain) {
  Backlog backlog(4, 1 << 20);
  for (int i = 0; i < 6; ++i) {
    keep(backlog, frame("message.new", i));
  }
  EXPECT_TRUE(backlog.snapshot().overflowed);
  keep(backlog, frame("hello"));
  keep(backlog, frame("roster"));
  EXPECT_EQ(contents(backlog),
            (std::vector<std::pair<std::uint64_t, std::string>>{{7, "hello"}, {8, "roster"}}));
  EXPECT_FALSE(backlog.snapshot().overflowed);
  EXPECT_EQ(backlog.bytes(), frame("hello").dump().size() + frame("roster").dump().size());
}

// Under the default limit of 4096 entries, 5000 frames drop the oldest 904, so the first kept
// number is 5000 - 4096 + 1 = 905.
TEST(Backlog, FiveThousandChatFramesKeepTheNewest4096) {
  Backlog backlog;
  for (int i = 0; i < 5000; ++i) {
    keep(backlog, frame("message.new", i));
  }
  const auto snap = backlog.snapshot();
  ASSERT_EQ(snap.frames.size(), 4096u);
  EXPECT_EQ(snap.frames.front()["n"], 905);
  EXPECT_EQ(snap.frames.back()["n"], 5000);
  EXPECT_TRUE(snap.overflowed);
}

// The budget is 100 bytes and each big frame serializes to more than that (80 x's plus its keys).
// A lone entry over budget does not count as overflow. The second one evicts the first and sets
// the flag.
TEST(Backlog, ByteLimitDropsOldestButNeverTheLastEntry) {
  Backlog backlog(4096, 100);
  const Json big{{"t", "message.new"}, {"text", std::string(80, 'x')}};
  keep(backlog, big);
  EXPECT_FALSE(backlog.snapshot().overflowed);
  keep(backlog, big);
  EXPECT_EQ(backlog.entries(), 1u);
  EXPECT_TRUE(backlog.snapshot().overflowed);
  // One entry larger than the whole budget stays.
  const Json huge{{"t", "message.new"}, {"text", std::string(500, 'y')}};
  // The 500-byte frame evicts the previous entry and stays alone, so the byte count equals its own
  // size.
  const auto n = keep(backlog, huge);
  ASSERT_EQ(backlog.entries(), 1u);
  EXPECT_EQ(backlog.snapshot().frames[0]["n"], n);
  EXPECT_EQ(backlog.bytes(), huge.dump().size());
}

// A missing "t" or a numeric "t" is treated as an ordinary kept frame, neither transient nor
// deduplicated as a state.
TEST(Backlog, FramesWithoutATextTypeAreKept) {
  Backlog backlog;
  keep(backlog, Json{{"x", 1}});
  keep(backlog, Json{{"t", 5}});
  EXPECT_EQ(backlog.entries(), 2u);
}

// The report's keys come out in a fixed order: t, panel, visible, attached, hotkeyRegistered, and
// then webview2 only when a version is set. panelOpen maps to "open" or "closed", and attached is
// null when the inputs hold no window.
TEST(StateReport, ShapeAndKeyOrder) {
  StateInputs in;
  in.panelOpen = true;
  in.visible = true;
  in.hotkeyRegistered = true;
  EXPECT_EQ(
      buildStateReport(in).dump(),
      R"({"t":"state","panel":"open","visible":true,"attached":null,"hotkeyRegistered":true})");
  in.panelOpen = false;
  in.webviewVersion = "2.50.6";
  EXPECT_EQ(
      buildStateReport(in).dump(),
      R"({"t":"state","panel":"closed","visible":true,"attached":null,"hotkeyRegistered":true,"webview2":"2.50.6"})");
}

// attachedForReport renames width and height to w and h, drops monitor when its dpi is null, and
// passes a null input through as null.
TEST(StateReport, AttachedWindowUsesShortBoundsAndKnownMonitorsOnly) {
  const Json attached = Json::parse(R"({"hwnd":"0x1A2B","pid":42,"title":"Game","exe":"/games/g",
      "bounds":{"x":-8,"y":0,"width":1920,"height":1080},"blacklisted":false,
      "monitor":{"index":0,"dpi":96}})");
  EXPECT_EQ(
      attachedForReport(attached).dump(),
      R"({"hwnd":"0x1A2B","pid":42,"title":"Game","exe":"/games/g","bounds":{"x":-8,"y":0,"w":1920,"h":1080},"blacklisted":false,"monitor":{"index":0,"dpi":96}})");
  Json unknownDpi = attached;
  unknownDpi["monitor"]["dpi"] = nullptr;
  EXPECT_FALSE(attachedForReport(unknownDpi).contains("monitor"));
  EXPECT_TRUE(attachedForReport(nullptr).is_null());
}

// report() returns true only when it actually sends. An identical report is skipped, and a refused
// one is not remembered, so the retry goes out. After forget() the same report is sent again:
// closed, open, open, three sends in all.
TEST(StateReport, TheSameReportIsSentOnceUntilForgotten) {
  std::vector<Json> sent;
  bool full = false;
  // Returning a string refuses the report; nullopt means it was sent.
  StateReporter reporter([&](const Json &state) -> std::optional<std::string> {
    if (full) {
      return "queue is full";
    }
    sent.push_back(state);
    return std::nullopt;
  });
  StateInputs in;
  EXPECT_TRUE(reporter.report(buildStateReport(in)));
  EXPECT_FALSE(reporter.report(buildStateReport(in)));
  in.panelOpen = true;
  // A report the link refuses does not become the last one.
  full = true;
  EXPECT_FALSE(reporter.report(buildStateReport(in)));
  full = false;
  EXPECT_TRUE(reporter.report(buildStateReport(in)));
  // A new connection gets a full report even if nothing changed.
  reporter.forget();
  EXPECT_TRUE(reporter.report(buildStateReport(in)));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["panel"], "open");
}
