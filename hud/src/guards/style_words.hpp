// The HUD window's style words as diagnostics and the page read them, and the
// expected extended styles for each click-through state. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tirnhud {

namespace style_bits {
constexpr std::uint32_t kExTopmost = 0x8;
constexpr std::uint32_t kExTransparent = 0x20;
constexpr std::uint32_t kExToolWindow = 0x80;
constexpr std::uint32_t kExAppWindow = 0x40000;
constexpr std::uint32_t kExLayered = 0x80000;
constexpr std::uint32_t kExNoActivate = 0x8000000;
// WS_CAPTION is the pair WS_BORDER | WS_DLGFRAME.
constexpr std::uint32_t kCaption = 0xC00000;
constexpr std::uint32_t kVisible = 0x10000000;
constexpr std::uint32_t kPopup = 0x80000000;
} // namespace style_bits

// "0x" and eight upper-case hex digits, then a blank and the names of the
// set flags joined by "|" (only the hex part when none is set).
std::string formatExStyleWord(std::uint32_t exStyle);
std::string formatStyleWord(std::uint32_t style);

struct StyleCheck {
  std::vector<std::string> missing;    // expected names that are not set
  std::vector<std::string> unexpected; // forbidden names that are set
  bool ok() const { return missing.empty() && unexpected.empty(); }
};
StyleCheck checkExStyle(std::uint32_t exStyle, bool clickThrough);
// "ok" or "MISSING[{names}] UNEXPECTED[{names}]".
std::string describeCheck(const StyleCheck &check);

// The window's styles as the snapshot reports them.
struct StyleReport {
  std::string exStyle; // "0x08000088 TOPMOST|NOACTIVATE|TOOLWINDOW"
  std::string style;   // "0x90000000 VISIBLE|POPUP"
  StyleCheck check;    // for the click-through state asked about
};

} // namespace tirnhud
