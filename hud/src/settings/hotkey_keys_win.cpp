/*
 * Maps a canonical keyboard code to a Windows virtual key. Codes in the fixed table go straight to
 * their VK_ constant; the rest go to a set-1 scan code that MapVirtualKeyExW turns into the
 * virtual key on the given layout. Both tables are built once, as function-local statics, on first
 * use. A code in neither table, or one the layout does not map, throws tirn::Error.
 */
#include "settings/hotkey_keys_win.hpp"

#include <tirn/error.hpp>

#include <map>

namespace tirnhud {

namespace {

// Scan codes (set 1, as Windows reports them) of the keys whose virtual key
// the layout decides: the writing-system keys of the main block.
const std::map<std::string, UINT> &layoutScanCodes() {
  static const std::map<std::string, UINT> codes = [] {
    std::map<std::string, UINT> m = {
        {"Backquote", 0x29},    {"Minus", 0x0C},     {"Equal", 0x0D},     {"BracketLeft", 0x1A},
        {"BracketRight", 0x1B}, {"Backslash", 0x2B}, {"Semicolon", 0x27}, {"Quote", 0x28},
        {"Comma", 0x33},        {"Period", 0x34},    {"Slash", 0x35},     {"IntlBackslash", 0x56},
        {"Digit0", 0x0B},
    };
    // Digit1 to Digit9 run from 0x02: Digit5 is 0x02 + 4 = 0x06 and Digit9 is 0x0A, so Digit0
    // follows at 0x0B.
    for (char d = '1'; d <= '9'; ++d)
      m[std::string("Digit") + d] = 0x02 + (d - '1');
    const char *rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const UINT rowStart[] = {0x10, 0x1E, 0x2C};
    // Each letter row is numbered consecutively from its start: KeyE is 0x10 + 2 = 0x12, KeyM is
    // 0x2C + 6 = 0x32.
    for (int r = 0; r < 3; ++r)
      for (UINT i = 0; rows[r][i]; ++i)
        m[std::string("Key") + rows[r][i]] = rowStart[r] + i;
    return m;
  }();
  return codes;
}

// Keys that mean the same on every layout.
const std::map<std::string, UINT> &fixedVirtualKeys() {
  static const std::map<std::string, UINT> keys = [] {
    std::map<std::string, UINT> m = {
        {"Escape", VK_ESCAPE},
        {"Space", VK_SPACE},
        {"Enter", VK_RETURN},
        {"Tab", VK_TAB},
        {"Backspace", VK_BACK},
        {"Delete", VK_DELETE},
        {"Insert", VK_INSERT},
        {"Home", VK_HOME},
        {"End", VK_END},
        {"PageUp", VK_PRIOR},
        {"PageDown", VK_NEXT},
        {"ArrowUp", VK_UP},
        {"ArrowDown", VK_DOWN},
        {"ArrowLeft", VK_LEFT},
        {"ArrowRight", VK_RIGHT},
        {"PrintScreen", VK_SNAPSHOT},
        {"ScrollLock", VK_SCROLL},
        {"Pause", VK_PAUSE},
        {"NumpadAdd", VK_ADD},
        {"NumpadSubtract", VK_SUBTRACT},
        {"NumpadMultiply", VK_MULTIPLY},
        {"NumpadDivide", VK_DIVIDE},
        {"NumpadDecimal", VK_DECIMAL},
        {"NumpadEnter", VK_RETURN},
        {"NumpadEqual", VK_OEM_NEC_EQUAL},
        {"ContextMenu", VK_APPS},
    };
    // The numpad digits and F-keys are contiguous: Numpad7 is VK_NUMPAD0 + 7, F13 is VK_F1 + 12.
    for (UINT d = 0; d <= 9; ++d)
      m["Numpad" + std::to_string(d)] = VK_NUMPAD0 + d;
    for (UINT f = 1; f <= 24; ++f)
      m["F" + std::to_string(f)] = VK_F1 + (f - 1);
    return m;
  }();
  return keys;
}

} // namespace

UINT virtualKeyFor(const std::string &code, HKL layout) {
  // Fixed keys are looked up first and never depend on the layout; Enter and NumpadEnter both give
  // VK_RETURN.
  if (auto it = fixedVirtualKeys().find(code); it != fixedVirtualKeys().end())
    return it->second;
  auto scan = layoutScanCodes().find(code);
  if (scan == layoutScanCodes().end())
    throw tirn::Error("no virtual key for '" + code + "'");
  const UINT vk = MapVirtualKeyExW(scan->second, MAPVK_VSC_TO_VK, layout);
  // A result of 0 means the layout maps that scan code to no virtual key.
  if (vk == 0)
    throw tirn::Error("the keyboard layout has no key for '" + code + "'");
  return vk;
}

} // namespace tirnhud
