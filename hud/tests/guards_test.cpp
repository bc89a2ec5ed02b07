// The guards' portable pieces: the window-message ring, the style words and
// their check, the transition line and the two off switches.
#include <gtest/gtest.h>

#include "guards/guard_switches.hpp"
#include "guards/message_ring.hpp"
#include "guards/style_words.hpp"
#include "guards/transition_line.hpp"

#include <map>

namespace tirnhud {
namespace {

using namespace std::chrono_literals;
using Clock = MessageRing::Clock;

// Five records of the same text collapse into one entry with count 5. A later equal text that
// follows a different entry starts a new entry, so repeats merge only with the newest entry.
TEST(MessageRing, RepeatsCountOnTheNewestEntry) {
  // The ring is built with t0 as its base, and the drained line prints each entry's offset from it
  // (+3ms, +7ms, +9ms).
  const auto t0 = Clock::time_point{};
  MessageRing ring(t0);
  for (int i = 0; i < 5; ++i)
    ring.record("WM_PAINT", t0 + 3ms);
  ring.record("WM_SIZE type=0 10x10", t0 + 7ms);
  ring.record("WM_PAINT", t0 + 9ms); // not the newest any more: a new entry
  ASSERT_EQ(ring.entries().size(), 3u);
  EXPECT_EQ(ring.entries()[0].count, 5u);
  // The bracket counts entries, not records: seven records here make three entries, so it reads
  // [3/3]. The number 4 is printed in parentheses after the cause.
  EXPECT_EQ(ring.drainLine("show", 4, t0 + 10ms),
            "window messages leading to show (4) [3/3]: +3ms WM_PAINT ×5; +7ms WM_SIZE type=0 "
            "10x10; +9ms WM_PAINT");
  // Draining empties the ring, so a second drain returns an empty string rather than a header with
  // no messages.
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.drainLine("hide", 5), "");
}

// kCapacity + 1 distinct texts overflow the ring by one, so "text 0" is evicted and counted in
// dropped().
TEST(MessageRing, TheEntryAfterTheCapacityDropsTheOldest) {
  MessageRing ring;
  // The loop bound is inclusive and every text differs, so no records merge and exactly one entry
  // is dropped.
  for (std::size_t i = 0; i <= MessageRing::kCapacity; ++i)
    ring.record("text " + std::to_string(i));
  ASSERT_EQ(ring.entries().size(), MessageRing::kCapacity);
  EXPECT_EQ(ring.entries().front().text, "text 1");
  EXPECT_EQ(ring.dropped(), 1u);
  std::string line = ring.drainLine("panel opened", 9);
  // rfind with position 0 tests for a prefix. 256/257 means 256 entries kept out of 257 recorded
  // since the last drain.
  EXPECT_EQ(line.rfind("window messages leading to panel opened (9) [256/257]: ", 0), 0u) << line;
  EXPECT_NE(line.find(" (1 older messages dropped — the ring keeps 256)"), std::string::npos);
  // The evicted entry is not printed, only counted in the dropped note.
  EXPECT_EQ(line.find("text 0;"), std::string::npos);
  // Emptied: the count starts again.
  ring.record("again");
  EXPECT_EQ(ring.dropped(), 0u);
  // When nothing was dropped, the drained line carries no dropped note.
  EXPECT_EQ(ring.drainLine("hide", 10).find("dropped"), std::string::npos);
}

// Each case pairs an extended style and the click-through flag with the expected named word and
// check result.
TEST(StyleWords, WordsAndChecks) {
  struct Case {
    std::uint32_t ex;
    bool clickThrough;
    const char *word;
    const char *check;
  };
  // Per these cases, TOPMOST and TOOLWINDOW are always required and APPWINDOW is unexpected.
  // Click-through also requires NOACTIVATE, TRANSPARENT and LAYERED. Without click-through,
  // NOACTIVATE and TRANSPARENT are unexpected, while LAYERED is allowed either way.
  const Case cases[] = {
      {0x080800A8, true, "0x080800A8 TOPMOST|NOACTIVATE|TRANSPARENT|LAYERED|TOOLWINDOW", "ok"},
      {0x00000088, false, "0x00000088 TOPMOST|TOOLWINDOW", "ok"},
      {0x00080088, false, "0x00080088 TOPMOST|LAYERED|TOOLWINDOW", "ok"},
      {0x00040008, true, "0x00040008 TOPMOST|APPWINDOW",
       "MISSING[TOOLWINDOW,NOACTIVATE,TRANSPARENT,LAYERED] UNEXPECTED[APPWINDOW]"},
      {0x080000A8, false, "0x080000A8 TOPMOST|NOACTIVATE|TRANSPARENT|TOOLWINDOW",
       "MISSING[] UNEXPECTED[NOACTIVATE,TRANSPARENT]"},
      {0, false, "0x00000000", "MISSING[TOPMOST,TOOLWINDOW] UNEXPECTED[]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(formatExStyleWord(c.ex), c.word);
    // Streaming c.word after the assertion names the failing case in the output.
    EXPECT_EQ(describeCheck(checkExStyle(c.ex, c.clickThrough)), c.check) << c.word;
  }
  // When both bits of the Win32 caption mask are set they print as CAPTION. A lone border bit
  // prints as BORDER (0x90800000) and a lone dialog-frame bit prints as DLGFRAME.
  EXPECT_EQ(formatStyleWord(0x94C00000), "0x94C00000 CAPTION|VISIBLE|POPUP");
  EXPECT_EQ(formatStyleWord(0x90800000), "0x90800000 BORDER|VISIBLE|POPUP");
  EXPECT_EQ(formatStyleWord(0x00CF0000),
            "0x00CF0000 CAPTION|SYSMENU|THICKFRAME|MINIMIZEBOX|MAXIMIZEBOX");
  EXPECT_EQ(formatStyleWord(0x00400000), "0x00400000 DLGFRAME");
  // A value with no named bits prints only the eight-digit hex.
  EXPECT_EQ(formatStyleWord(0x4), "0x00000004");
}

// Every fact is printed in a fixed order. winRect is appended only when changedWinRect is set.
TEST(TransitionLine, NamesEveryFactAndTheRectOnlyWhenChanged) {
  TransitionFacts f;
  f.cause = "click-through on";
  f.visible = true;
  f.clickThrough = true;
  f.style = 0x90000000;
  f.exStyle = 0x080800A8;
  f.dwmNcRendering = false;
  f.generation = 7;
  // Fields left unset print as their defaults: panel=false, nc=0x0 and dwmBorder=?.
  EXPECT_EQ(formatTransitionLine(f),
            "transition click-through on: visible=true clickThrough=true panel=false "
            "style=0x90000000 VISIBLE|POPUP nc=0x0 dwmNc=false dwmBorder=? "
            "exStyle=0x080800A8 TOPMOST|NOACTIVATE|TRANSPARENT|LAYERED|TOOLWINDOW check=ok "
            "generation=7");
  // The four values {-10, 20, 300, 200} print as winRect=300x200@-10,20, after generation.
  f.changedWinRect = Rect{-10, 20, 300, 200};
  // 0x00040088 adds APPWINDOW and has none of the click-through bits, so the check names both
  // gaps.
  f.exStyle = 0x00040088;
  std::string line = formatTransitionLine(f);
  EXPECT_NE(line.find("check=MISSING[NOACTIVATE,TRANSPARENT,LAYERED] UNEXPECTED[APPWINDOW]"),
            std::string::npos);
  EXPECT_TRUE(line.ends_with(" generation=7 winRect=300x200@-10,20")) << line;
}

// A variable set to an empty value leaves its guard on. Any non-empty value, even "0", switches
// the guard off.
TEST(GuardSwitches, AnyNonEmptyValueSwitchesAGuardOff) {
  struct Case {
    std::map<std::string, std::string> env;
    bool frame, window;
  };
  const Case cases[] = {
      {{}, true, true},
      {{{"TIRNHUD_NO_FRAME_GUARD", ""}, {"TIRNHUD_NO_WINDOW_GUARD", ""}}, true, true},
      {{{"TIRNHUD_NO_FRAME_GUARD", "1"}}, false, true},
      {{{"TIRNHUD_NO_WINDOW_GUARD", "0"}}, true, false},
      {{{"TIRNHUD_NO_FRAME_GUARD", "yes"}, {"TIRNHUD_NO_WINDOW_GUARD", "x"}}, false, false},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<Severity, std::string>> lines;
    // The lookup returns nullopt for names absent from the case's map, which stands in for an
    // unset variable. The second callback collects each logged line with its severity.
    auto switches = readGuardSwitches(
        [&](const char *name) -> std::optional<std::string> {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::nullopt : std::optional(it->second);
        },
        [&](Severity s, std::string_view t) { lines.emplace_back(s, std::string(t)); });
    EXPECT_EQ(switches.frameGuard, c.frame);
    EXPECT_EQ(switches.windowGuard, c.window);
    // The frame guard always logs exactly one line, Info when on and Warn when off. The window
    // guard logs only when it is off, so there are one or two lines.
    ASSERT_EQ(lines.size(), c.window ? 1u : 2u);
    if (c.frame) {
      EXPECT_EQ(lines[0].first, Severity::Info);
      EXPECT_EQ(lines[0].second, "frame guard enabled (WS_CAPTION stripped on every style write, "
                                 "WM_NCACTIVATE lParam=-1, NCUAH draw suppressed)");
    } else {
      EXPECT_EQ(lines[0].first, Severity::Warn);
      EXPECT_EQ(lines[0].second,
                "frame guard DISABLED by TIRNHUD_NO_FRAME_GUARD — diagnostics only: the first "
                "panel open is expected to show a Windows title bar (checklist 79a positive "
                "control)");
    }
    // The window-guard warning always comes second, after the frame line.
    if (!c.window) {
      EXPECT_EQ(lines[1].first, Severity::Warn);
      EXPECT_EQ(lines[1].second,
                "window guard DISABLED by TIRNHUD_NO_WINDOW_GUARD — diagnostics only: every show "
                "may put the HUD on the taskbar (checklist 78b positive control); the frame "
                "guard's message handling and the window-message log live on the same subclass "
                "and are off too (only the apply_frameless_style backstop remains)");
    }
  }
}

} // namespace
} // namespace tirnhud
