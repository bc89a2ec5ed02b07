// The settings store: normalization on every store, the "settings" and
// "hello" frame rules, and the page's hud_apply_settings decoding.
#include "settings/store.hpp"

#include <gtest/gtest.h>
#include <tirn/error.hpp>

using tirnhud::HudSettings;
using tirnhud::Json;
using tirnhud::SettingsStore;

// Defaults serialize in the order hotkey, blacklist, startupHint, appExe, with appExe null when it
// is unset.
TEST(Settings, DefaultsAndJsonOrder) {
  SettingsStore store;
  EXPECT_EQ(tirnhud::settingsToJson(store.get()).dump(),
            R"({"hotkey":"Shift+Backquote","blacklist":[],"startupHint":true,"appExe":null})");
}

// Each HudSettings is written as {hotkey, blacklist, startupHint, appExe}. Only a blank hotkey is
// replaced, and a non-blank one keeps even its spaces. Blacklist entries are trimmed and
// lower-cased, and blanks are dropped but duplicates are not: "b.exe" and "B.exe" both stay as
// b.exe.
TEST(Settings, NormalizationTable) {
  struct Case {
    const char *name;
    HudSettings in;
    HudSettings want;
  };
  const Case cases[] = {
      {"blank hotkey becomes the default",
       {"   ", {}, true, {}},
       {"Shift+Backquote", {}, true, {}}},
      {"other hotkeys stay untouched",
       {" ctrl+KeyH ", {}, true, {}},
       {" ctrl+KeyH ", {}, true, {}}},
      {"blacklist trimmed, lower-cased, blanks dropped, order and duplicates kept",
       {"F1", {"  C:\\Games\\X.EXE ", "", "  ", "b.exe", "B.exe"}, false, {}},
       {"F1", {"c:\\games\\x.exe", "b.exe", "b.exe"}, false, {}}},
      {"appExe trimmed and lower-cased",
       {"F1", {}, true, " C:\\Tirn\\Tirn.exe\t"},
       {"F1", {}, true, "c:\\tirn\\tirn.exe"}},
      {"blank appExe becomes null", {"F1", {}, true, "  "}, {"F1", {}, true, std::nullopt}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tirnhud::normalizeSettings(c.in), c.want) << c.name;
}

// Merging takes only the string elements of blacklist, so 7 and null are dropped and "" disappears
// in normalization. The blank hotkey becomes the default. The string "no" is ignored, so
// startupHint stays false. appExe is absent from the frame and keeps its value.
TEST(Settings, SettingsFrameTakesOnlyWellTypedMembers) {
  SettingsStore store;
  store.store({"F2", {"old.exe"}, false, "c:\\app.exe"});

  // Each value counts only with its own type; the rest keeps its value.
  auto stored = store.mergeSettingsFrame(Json::parse(
      R"({"hotkey":"   ","blacklist":["  C:\\Games\\Game.EXE ", 7, "", null],"startupHint":"no"})"));
  EXPECT_EQ(stored.hotkey, "Shift+Backquote");
  EXPECT_EQ(stored.blacklist, std::vector<std::string>{"c:\\games\\game.exe"});
  EXPECT_FALSE(stored.startupHint);
  EXPECT_EQ(stored.appExe, "c:\\app.exe");

  // Here hotkey and blacklist have the wrong types and are ignored, while the boolean startupHint
  // applies.
  stored =
      store.mergeSettingsFrame(Json::parse(R"({"hotkey":5,"blacklist":"x","startupHint":true})"));
  EXPECT_EQ(stored.hotkey, "Shift+Backquote");
  EXPECT_EQ(stored.blacklist, std::vector<std::string>{"c:\\games\\game.exe"});
  EXPECT_TRUE(stored.startupHint);

  // A frame without startupHint keeps it.
  stored = store.mergeSettingsFrame(Json::parse(R"({"hotkey":"Ctrl+Shift+KeyH"})"));
  EXPECT_TRUE(stored.startupHint);
  EXPECT_EQ(store.get(), stored);
}

// A string is trimmed and lower-cased; any non-string value, number or null, clears appExe.
TEST(Settings, HelloSetsOrClearsAppExe) {
  SettingsStore store;
  EXPECT_EQ(store.setAppExe(Json(" C:\\Program Files\\Tirn\\TIRN.exe ")).appExe,
            "c:\\program files\\tirn\\tirn.exe");
  EXPECT_EQ(store.setAppExe(Json(42)).appExe, std::nullopt);
  store.setAppExe(Json("a.exe"));
  EXPECT_EQ(store.setAppExe(Json(nullptr)).appExe, std::nullopt);
}

// Decoding the page's settings is strict. hotkey, blacklist and startupHint are required and must
// have the right types, and the failure is a tirn::Error whose message starts with the expected
// text. appExe is optional and is not normalized, so "X" stays upper-case.
TEST(Settings, PageSettingsDecoding) {
  auto ok = tirnhud::settingsFromJson(
      Json::parse(R"({"hotkey":"F3","blacklist":["A.exe"],"startupHint":false})"));
  EXPECT_EQ(ok.hotkey, "F3");
  EXPECT_EQ(ok.appExe, std::nullopt);
  EXPECT_EQ(tirnhud::settingsFromJson(
                Json::parse(R"({"hotkey":"F3","blacklist":[],"startupHint":false,"appExe":"X"})"))
                .appExe,
            "X");

  struct Case {
    const char *json;
    const char *error;
  };
  const Case bad[] = {
      {R"({"blacklist":[],"startupHint":true})", "missing field `hotkey`"},
      {R"({"hotkey":"F1","startupHint":true})", "missing field `blacklist`"},
      {R"({"hotkey":"F1","blacklist":[]})", "missing field `startupHint`"},
      {R"({"hotkey":1,"blacklist":[],"startupHint":true})", "invalid type: number"},
      {R"({"hotkey":"F1","blacklist":[1],"startupHint":true})", "invalid type: number"},
      {R"({"hotkey":"F1","blacklist":[],"startupHint":"yes"})", "invalid type: string"},
      {R"([1])", "invalid type: array"},
  };
  for (const auto &c : bad) {
    try {
      tirnhud::settingsFromJson(Json::parse(c.json));
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const tirn::Error &e) {
      // rfind with a start position of 0 tests for a prefix: it returns 0 only when the message
      // begins with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.json << " -> " << e.what();
    }
  }
}
