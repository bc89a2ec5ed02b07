// The attach decision as a table: one row per window description, with the
// settings it is judged under and the reason expected (none: attach).
#include "attach/classify.hpp"
#include "attach/tool_lists.hpp"

#include <gtest/gtest.h>

#include <tirn/text.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace tirnhud::attach {
namespace {

// A 1920x1080 monitor with a 40-pixel task bar at the bottom.
const Rect kMonitor{0, 0, 1920, 1080};
// The work area stops 40 pixels above the monitor's bottom; as game()'s default rectangle it makes
// a row without a rectangle cover the whole work area.
const Rect kWorkArea{0, 0, 1920, 1040};

// Builds one window that the table expects to attach when exe is an ordinary game path; each row
// starts here and changes one thing, so its expected reason follows from that change alone.
WindowFacts game(std::string exe, Rect rect = kWorkArea) {
  WindowFacts facts;
  facts.window = 0x1234;
  facts.pid = 42;
  facts.title = "Game";
  facts.exe = std::move(exe);
  facts.rect = rect;
  // Positional record; coverage rows reach its work area through f.monitor, and the no-monitor
  // rows reset the whole optional.
  facts.monitor = MonitorRecord{0, "primary", 96, 1.0, kMonitor, kWorkArea, true};
  return facts;
}

// Takes the facts by value and gives the copy to change as a mutable reference, so a row builds
// its variant in one expression.
template <class F> WindowFacts with(WindowFacts facts, F change) {
  change(facts);
  return facts;
}

// expected stays empty for a window that should attach; options keeps its default except in the
// rows that switch the Linux name rule on.
struct Row {
  const char *name;
  WindowFacts facts;
  AttachSettings settings;
  std::optional<Reason> expected;
  ClassifyOptions options{};
};

// Raw strings keep backslashes literal; these paths are mixed case, while settings entries in the
// table are written in lower case.
const char *kGame = R"(C:\Games\Quake\quake.exe)";
const char *kExplorer = R"(C:\Windows\explorer.exe)";
const char *kFirefox = R"(C:\Program Files\Mozilla Firefox\firefox.exe)";

// Only the blacklist is filled; its entries are full paths, since a file-name-only entry is
// expected to match nothing.
AttachSettings blacklist(std::vector<std::string> entries) {
  AttachSettings s;
  s.blacklist = std::move(entries);
  return s;
}

class Decision : public testing::TestWithParam<Row> {};

TEST_P(Decision, FirstMatchingRuleWins) {
  const Row &row = GetParam();
  const auto reason = classify(row.facts, row.settings, row.options);
  // Both sides become reason codes, with "attach" for no reason, so a failing row prints readable
  // names.
  EXPECT_EQ(reason ? std::string(reasonCode(*reason)) : "attach",
            row.expected ? std::string(reasonCode(*row.expected)) : "attach");
}

// 1008 of 1040 lines: 96.9 % of the work area.
const Rect k97{0, 0, 1920, 1008};
const Rect kMaximizedBorderless{0, 0, 1920, 1040};

// Besides single rules, the rows pin their order: not visible beats an unknown executable, own app
// beats the shell list, the shell list beats the blacklist, the blacklist beats the built-in
// tools, and a built-in tool beats an unknown monitor. 1020 of 1040 lines (about 98.1 %) attaches
// while k97 does not; a window one monitor width to the right overlaps nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Decision,
    testing::Values(
        Row{"maximized borderless game covers its work area",
            game(kGame, kMaximizedBorderless),
            {},
            std::nullopt},
        Row{"fullscreen over the task bar still covers the work area",
            game(kGame, kMonitor),
            {},
            std::nullopt},
        Row{"97 percent of the work area", game(kGame, k97), {}, Reason::NotCoveringWorkArea},
        Row{"exactly 98 percent attaches", game(kGame, Rect{0, 0, 1920, 1020}), {}, std::nullopt},
        Row{"a window on another monitor covers nothing here",
            game(kGame, Rect{1920, 0, 1920, 1040}),
            {},
            Reason::NotCoveringWorkArea},
        Row{"empty work area",
            with(game(kGame), [](auto &f) { f.monitor->workArea = {}; }),
            {},
            Reason::NotCoveringWorkArea},
        Row{"minimized",
            with(game(kGame), [](auto &f) { f.minimized = true; }),
            {},
            Reason::NotVisible},
        Row{"not visible",
            with(game(kGame), [](auto &f) { f.visible = false; }),
            {},
            Reason::NotVisible},
        Row{"cloaked",
            with(game(kGame), [](auto &f) { f.cloaked = true; }),
            {},
            Reason::NotVisible},
        Row{"minimized beats an unknown executable",
            with(game(""), [](auto &f) { f.minimized = true; }),
            {},
            Reason::NotVisible},
        Row{"empty executable path", game(""), {}, Reason::UnknownExe},
        Row{"blank executable path", game("  \t "), {}, Reason::UnknownExe},
        Row{"tirnApp itself", game(R"(C:\Apps\Tirn\Tirn.exe)"),
            AttachSettings{{}, R"(c:\apps\tirn\tirn.exe)", true}, Reason::OwnApp},
        Row{"tirnApp beats the desktop shell list", game(kExplorer),
            AttachSettings{{}, R"(c:\windows\explorer.exe)", true}, Reason::OwnApp},
        Row{"explorer", game(kExplorer), {}, Reason::DesktopShell},
        Row{"explorer in the blacklist is still the desktop shell", game(kExplorer),
            blacklist({R"(c:\windows\explorer.exe)"}), Reason::DesktopShell},
        Row{"a dock or desktop window",
            with(game(kGame), [](auto &f) { f.shellWindow = true; }),
            {},
            Reason::DesktopShell},
        Row{"firefox", game(kFirefox), {}, Reason::BuiltinTool},
        Row{"a blacklisted browser", game(kFirefox),
            blacklist({R"(c:\program files\mozilla firefox\firefox.exe)"}), Reason::Blacklisted},
        Row{"blacklisted game", game(kGame), blacklist({R"(c:\games\quake\quake.exe)"}),
            Reason::Blacklisted},
        Row{"a file-name-only blacklist entry matches nothing", game(kGame),
            blacklist({"quake.exe"}), std::nullopt},
        Row{"upper-case path against the store's lower-case entry", game(R"(C:\GAMES\QUAKE.EXE)"),
            blacklist({R"(c:\games\quake.exe)"}), Reason::Blacklisted},
        Row{"built-in names compare case-insensitively",
            game(R"(D:\Tools\NOTEPAD++.EXE)"),
            {},
            Reason::BuiltinTool},
        Row{"a name with blanks",
            game(R"(C:\Program Files\OBS\Streamlabs OBS.exe)"),
            {},
            Reason::BuiltinTool},
        Row{"forward slashes split the file name too",
            game("/opt/tools/steam.exe"),
            {},
            Reason::BuiltinTool},
        Row{"a blacklisted builtin tool says blacklisted", game(R"(C:\x\discord.exe)"),
            blacklist({R"(c:\x\discord.exe)"}), Reason::Blacklisted},
        Row{"no monitor",
            with(game(kGame), [](auto &f) { f.monitor.reset(); }),
            {},
            Reason::UnknownMonitor},
        Row{"builtin tool beats an unknown monitor",
            with(game(kFirefox), [](auto &f) { f.monitor.reset(); }),
            {},
            Reason::BuiltinTool},
        // Linux names: without an extension also compared as name + ".exe".
        Row{"linux firefox",
            game("/usr/lib/firefox/firefox"),
            {},
            Reason::BuiltinTool,
            ClassifyOptions{true}},
        Row{"linux explorer",
            game("/usr/local/bin/explorer"),
            {},
            Reason::DesktopShell,
            ClassifyOptions{true}},
        Row{"linux game", game("/home/p/games/quake"), {}, std::nullopt, ClassifyOptions{true}},
        Row{"a name with another extension gets no .exe",
            game("/usr/bin/firefox.sh"),
            {},
            std::nullopt,
            ClassifyOptions{true}},
        Row{"without the Linux rule a bare name is no tool",
            game("/usr/lib/firefox/firefox"),
            {},
            std::nullopt}),
    [](const testing::TestParamInfo<Row> &param) {
      // Parameter names may hold only letters, digits and underscores, so every other character
      // becomes '_': "97 percent of the work area" gives "97_percent_of_the_work_area". The
      // unsigned char cast keeps isalnum defined for bytes above 127, and row names must stay
      // distinct after the mapping.
      std::string name;
      for (const char *c = param.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// Pins the built-in list: no executable twice, every name lower case, and per-category counts
// adding up to the total, 22 + 14 + 25 + 23 + 30 + 30 + 33 + 18 + 2 + 11 = 208.
TEST(BuiltinLists, HoldTheirEntriesOnce) {
  std::map<std::string, int> perCategory;
  std::set<std::string_view> names;
  for (const auto &tool : builtinTools()) {
    ++perCategory[std::string(tool.category)];
    // .second is false for a name already inserted, and the streamed name shows which entry
    // repeats.
    EXPECT_TRUE(names.insert(tool.exe).second) << tool.exe;
    EXPECT_EQ(tirn::lowerAscii(tool.exe), tool.exe);
  }
  EXPECT_EQ(builtinTools().size(), 208u);
  const std::map<std::string, int> expected{
      {"office", 22}, {"browser", 14}, {"ide", 25},          {"comms", 23},         {"media", 30},
      {"system", 30}, {"design", 33},  {"gamePlatform", 18}, {"gamePlatformUi", 2}, {"remote", 11}};
  EXPECT_EQ(perCategory, expected);
  EXPECT_EQ(desktopShellNames().size(), 7u);
  // ASSERT, not EXPECT: the next line dereferences the result, so a missing entry must stop the
  // test first.
  ASSERT_NE(findBuiltinTool("code - insiders.exe"), nullptr);
  EXPECT_EQ(findBuiltinTool("code - insiders.exe")->category, "ide");
  EXPECT_EQ(findBuiltinTool("quake.exe"), nullptr);
}

// Coverage is the share of the work area inside the window: half its width gives 0.5, a window
// larger on every side is clipped to 1.0, an empty work area gives 0.0. fileNameOf keeps the text
// after the last separator of either kind, or the whole name without one.
TEST(Coverage, IsTheWorkAreaShareCovered) {
  EXPECT_DOUBLE_EQ(workAreaCoverage(kWorkArea, kWorkArea), 1.0);
  EXPECT_DOUBLE_EQ(workAreaCoverage(Rect{0, 0, 960, 1040}, kWorkArea), 0.5);
  EXPECT_DOUBLE_EQ(workAreaCoverage(Rect{-100, -100, 4000, 4000}, kWorkArea), 1.0);
  EXPECT_DOUBLE_EQ(workAreaCoverage(kWorkArea, Rect{}), 0.0);
  EXPECT_EQ(fileNameOf(R"(C:\a/b\c.exe)"), "c.exe");
  EXPECT_EQ(fileNameOf("plain"), "plain");
}

} // namespace
} // namespace tirnhud::attach
