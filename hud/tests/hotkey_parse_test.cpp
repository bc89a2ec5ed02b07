// The hotkey text format: tokens, modifiers, key codes and the parse errors.
#include "settings/hotkey.hpp"

#include <gtest/gtest.h>
#include <tirn/error.hpp>

using namespace tirnhud;

// Names and modifiers match case-insensitively, and spaces around tokens are ignored. CmdOrCtrl
// and CommandOrControl map to Control, Option to Alt, and Cmd, Command and Super to Super.
// Repeated modifiers merge into one bit, and the key code comes back in its canonical spelling.
TEST(HotkeyParse, Accepted) {
  struct Case {
    const char *text;
    std::uint32_t mods;
    const char *code;
  };
  const Case cases[] = {
      {"Shift+Backquote", kModShift, "Backquote"},
      {"shift + backquote", kModShift, "Backquote"},
      {"  F1 ", 0, "F1"},
      {"f24", 0, "F24"},
      {"Ctrl+Shift+KeyH", kModControl | kModShift, "KeyH"},
      {"CONTROL+Alt+Digit1", kModControl | kModAlt, "Digit1"},
      {"CmdOrCtrl+Space", kModControl, "Space"},
      {"CommandOrControl+Escape", kModControl, "Escape"},
      {"Option+Super+Cmd+Command+KeyZ", kModAlt | kModSuper, "KeyZ"},
      {"Alt+Numpad7", kModAlt, "Numpad7"},
      {"Shift+Shift+F5", kModShift, "F5"},
  };
  for (const auto &c : cases) {
    Shortcut s = parseHotkey(c.text);
    EXPECT_EQ(s.modifiers, c.mods) << c.text;
    EXPECT_EQ(s.code, c.code) << c.text;
  }
  // Equality compares the parsed shortcut, not the text.
  EXPECT_EQ(parseHotkey("Shift+Backquote"), parseHotkey(" SHIFT +BACKQUOTE"));
  EXPECT_NE(parseHotkey("Shift+Backquote"), parseHotkey("Ctrl+Shift+KeyH"));
  // The modifiers are written in a fixed order, Control before Shift, whatever order the input
  // used.
  EXPECT_EQ(formatShortcut(parseHotkey("shift+ctrl+keyh")), "Control+Shift+KeyH");
}

// A lone "Shift" is reported as an unknown key, while "Shift+Ctrl" is reported as having no main
// key.
TEST(HotkeyParse, Rejected) {
  struct Case {
    const char *text;
    const char *error;
  };
  const Case cases[] = {
      {"", "empty token in hotkey"},
      {"Shift+", "empty token in hotkey"},
      {"Shift++KeyA", "empty token in hotkey"},
      {"KeyA+KeyB", "more than one main key ('KeyA' and 'KeyB')"},
      {"KeyA+Shift", "modifier 'Shift' after the main key"},
      {"Shift+Ctrl", "no main key in hotkey"},
      {"Shift", "unknown key 'Shift'"},
      {"Shift+Banana", "unknown key 'Banana'"},
      {"F0", "unknown key 'F0'"},
      {"F25", "unknown key 'F25'"},
      {"Hyper+KeyA", "unknown key 'Hyper'"},
  };
  for (const auto &c : cases) {
    try {
      parseHotkey(c.text);
      // Reached only when parseHotkey did not throw.
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const tirn::Error &e) {
      // A starts-with check, so the message may carry more text after the expected one.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.text << " -> " << e.what();
    }
  }
}
