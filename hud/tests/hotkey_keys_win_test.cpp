// Keyboard codes to virtual keys through each layout (under Wine in this
// suite): a code names a physical key, so the same code gives each layout's
// own virtual key for that key. Layouts Wine cannot load are skipped with the
// reason; a real Windows machine has all of them.
#include <gtest/gtest.h>

#include "settings/hotkey_keys_win.hpp"

#include <tirn/error.hpp>

#include <windows.h>

#include <string>
#include <vector>

namespace tirnhud {
namespace {

struct LayoutCase {
  const char *name;
  const wchar_t *id; // the layout's KLID
  // A key the layout moves, to tell its own tables from a US stand-in.
  const char *probeCode;
  UINT probeVk;
};

struct KeyRow {
  const char *code;
  UINT us, german, french;
};

// The physical key under each code and the virtual key each layout gives it.
const std::vector<KeyRow> kRows = {
    {"Backquote", VK_OEM_3, VK_OEM_5, VK_OEM_7},
    {"KeyZ", 'Z', 'Y', 'W'},
    {"KeyY", 'Y', 'Z', 'Y'},
    {"KeyQ", 'Q', 'Q', 'A'},
    {"KeyA", 'A', 'A', 'Q'},
    {"KeyM", 'M', 'M', VK_OEM_COMMA},
    {"Semicolon", VK_OEM_1, VK_OEM_3, 'M'},
    {"Minus", VK_OEM_MINUS, VK_OEM_4, VK_OEM_4},
    {"Digit1", '1', '1', '1'},
    // Keys every layout leaves where they are.
    {"F5", VK_F5, VK_F5, VK_F5},
    {"Escape", VK_ESCAPE, VK_ESCAPE, VK_ESCAPE},
    {"Space", VK_SPACE, VK_SPACE, VK_SPACE},
    {"Numpad3", VK_NUMPAD3, VK_NUMPAD3, VK_NUMPAD3},
};

// Loads a layout for this thread; nullptr when the system has no such layout
// or hands out another one in its place.
HKL loadLayout(const LayoutCase &layout) {
  HKL hkl = LoadKeyboardLayoutW(layout.id, KLF_NOTELLSHELL);
  if (!hkl)
    return nullptr;
  try {
    return virtualKeyFor(layout.probeCode, hkl) == layout.probeVk ? hkl : nullptr;
  } catch (const tirn::Error &) {
    return nullptr;
  }
}

class HotkeyLayouts : public ::testing::TestWithParam<int> {};

TEST_P(HotkeyLayouts, SamePhysicalKeyOnEveryLayout) {
  const LayoutCase layouts[] = {
      {"US", L"00000409", "KeyZ", 'Z'},
      {"German", L"00000407", "KeyZ", 'Y'},
      {"French", L"0000040C", "KeyQ", 'A'},
  };
  const LayoutCase &layout = layouts[GetParam()];
  HKL hkl = loadLayout(layout);
  if (!hkl)
    GTEST_SKIP() << "this system has no " << layout.name << " keyboard layout";
  for (const KeyRow &row : kRows) {
    const UINT expected = GetParam() == 0 ? row.us : GetParam() == 1 ? row.german : row.french;
    EXPECT_EQ(virtualKeyFor(row.code, hkl), expected) << layout.name << " " << row.code;
  }
}

std::string layoutName(const ::testing::TestParamInfo<int> &param) {
  static const char *const kNames[] = {"US", "German", "French"};
  return kNames[param.param];
}

INSTANTIATE_TEST_SUITE_P(UsGermanFrench, HotkeyLayouts, ::testing::Values(0, 1, 2), layoutName);

TEST(HotkeyKeys, CodeWithoutAKeyIsAnError) {
  HKL current = GetKeyboardLayout(0);
  EXPECT_THROW(virtualKeyFor("NoSuchKey", current), tirn::Error);
  // Every code the hotkey parser accepts has a key on the current layout.
  for (const char *code :
       {"Backquote", "Equal", "BracketLeft", "BracketRight", "Backslash", "Quote", "Comma",
        "Period", "Slash", "IntlBackslash", "Digit0", "KeyP", "F24", "NumpadEqual", "ContextMenu"})
    EXPECT_NE(virtualKeyFor(code, current), 0u) << code;
}

} // namespace
} // namespace tirnhud
