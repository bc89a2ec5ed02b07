/*
 * Renders style words as hex plus flag names and checks the extended style against what each
 * click-through state expects; word drives both formatters from ordered flag tables.
 */
#include "guards/style_words.hpp"

#include <cstdio>
#include <initializer_list>

namespace tirnhud {

using namespace style_bits;

namespace {

struct Flag {
  std::uint32_t bits;
  const char *name;
};

// A flag is named when all its bits are set, unless they all belong to a
// flag named before it: the caption pair is named once, and each half of it
// has its own name only when the other half is missing.
std::string word(std::uint32_t value, std::initializer_list<Flag> flags) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", value);
  std::string names;
  std::uint32_t named = 0;
  for (const auto &f : flags) {
    // Table order matters: with CAPTION first, 0x00C00000 names CAPTION and marks both bits, so
    // BORDER and DLGFRAME are skipped, giving "0x00C00000 CAPTION"; 0x00800000 alone fails CAPTION
    // and names BORDER.
    if ((value & f.bits) != f.bits || (named & f.bits) == f.bits)
      continue;
    names += (names.empty() ? "" : "|") + std::string(f.name);
    named |= f.bits;
  }
  return names.empty() ? std::string(hex) : std::string(hex) + " " + names;
}

// Uses commas, unlike the "|" between flag names in word.
std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names)
    out += (out.empty() ? "" : ",") + n;
  return out;
}

} // namespace

std::string formatExStyleWord(std::uint32_t exStyle) {
  return word(exStyle, {{kExTopmost, "TOPMOST"},
                        {kExNoActivate, "NOACTIVATE"},
                        {kExTransparent, "TRANSPARENT"},
                        {kExLayered, "LAYERED"},
                        {kExToolWindow, "TOOLWINDOW"},
                        {kExAppWindow, "APPWINDOW"}});
}

std::string formatStyleWord(std::uint32_t style) {
  return word(style, {{kCaption, "CAPTION"},
                      {0x800000, "BORDER"},
                      {0x400000, "DLGFRAME"},
                      {0x80000, "SYSMENU"},
                      {0x40000, "THICKFRAME"},
                      {0x20000, "MINIMIZEBOX"},
                      {0x10000, "MAXIMIZEBOX"},
                      {kVisible, "VISIBLE"},
                      {kPopup, "POPUP"},
                      {0x40000000, "CHILD"},
                      {0x20000000, "MINIMIZE"},
                      {0x1000000, "MAXIMIZE"}});
}

StyleCheck checkExStyle(std::uint32_t ex, bool clickThrough) {
  StyleCheck check;
  auto need = [&](std::uint32_t bit, const char *name) {
    if (!(ex & bit))
      check.missing.emplace_back(name);
  };
  auto forbid = [&](std::uint32_t bit, const char *name) {
    if (ex & bit)
      check.unexpected.emplace_back(name);
  };
  // Both states need TOPMOST and TOOLWINDOW and forbid APPWINDOW; click-through also needs
  // NOACTIVATE, TRANSPARENT and LAYERED, while interactive forbids NOACTIVATE and TRANSPARENT and
  // ignores LAYERED. E.g. 0x08000088 misses TRANSPARENT and LAYERED in click-through, and has
  // NOACTIVATE unexpected when interactive.
  need(kExTopmost, "TOPMOST");
  need(kExToolWindow, "TOOLWINDOW");
  if (clickThrough) {
    need(kExNoActivate, "NOACTIVATE");
    need(kExTransparent, "TRANSPARENT");
    need(kExLayered, "LAYERED");
    forbid(kExAppWindow, "APPWINDOW");
  } else {
    forbid(kExAppWindow, "APPWINDOW");
    forbid(kExNoActivate, "NOACTIVATE");
    forbid(kExTransparent, "TRANSPARENT");
  }
  return check;
}

std::string describeCheck(const StyleCheck &check) {
  if (check.ok())
    return "ok";
  // An empty list still prints its brackets, e.g. "MISSING[] UNEXPECTED[NOACTIVATE]".
  return "MISSING[" + joined(check.missing) + "] UNEXPECTED[" + joined(check.unexpected) + "]";
}

} // namespace tirnhud
