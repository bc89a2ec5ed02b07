/*
 * Describes the overlay window's style words from the window's own state rather than from a native
 * style word. readExStyle builds an extended-style value from visibility, stacking, focusability
 * and pointer pass-through. word turns a value into its hex text plus the names of the flags it
 * fully contains, and checkExStyle compares the value with what the click-through mode expects.
 * describeStyles and writeTransitionLog both run that read, format and check sequence, and the
 * plain style word is built from POPUP plus VISIBLE when shown. applyFramelessStyle only re-raises
 * a shown window.
 */
#include "overlay/styles.hpp"

#include <cstdio>

namespace tirnhud {

namespace {

// Bit values of the extended-style flags, used both to build the value in readExStyle and to name
// it in formatExStyle and checkExStyle.
constexpr std::uint32_t kTopmost = 0x8, kNoActivate = 0x8000000, kTransparent = 0x20,
                        kLayered = 0x80000, kToolWindow = 0x80, kAppWindow = 0x40000;
constexpr std::uint32_t kVisible = 0x10000000, kPopup = 0x80000000;

// One named flag; bits may hold more than one bit, and the flag is named only when every one of
// them is set.
struct Flag {
  std::uint32_t bits;
  const char *name;
};

// Returns the value as eight-digit hex followed by the matching names joined by "|", in list
// order; with no match only the hex is returned. For example 0x08000088 against the extended flags
// gives "0x08000088 TOPMOST|NOACTIVATE|TOOLWINDOW".
std::string word(std::uint32_t value, std::initializer_list<Flag> flags) {
  // "0x" plus eight hex digits and the terminator need 11 bytes, well inside the buffer.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", value);
  std::string names;
  for (const auto &f : flags)
    if ((value & f.bits) == f.bits) {
      if (!names.empty())
        names += "|";
      names += f.name;
    }
  return names.empty() ? std::string(hex) : std::string(hex) + " " + names;
}

std::uint32_t readExStyle(WindowControl &window, bool &visible) {
  visible = window.isVisible();
  // TOOLWINDOW is set unconditionally, so the TOOLWINDOW requirement never reports missing for a
  // value built here.
  std::uint32_t ex = kToolWindow;
  // A hidden window is raised again by every show.
  if (!visible || window.isAlwaysOnTop())
    ex |= kTopmost;
  if (!window.focusable())
    ex |= kNoActivate;
  // Pointer pass-through sets TRANSPARENT and LAYERED together, so the two never differ in a value
  // built here.
  if (window.pointerPassThrough())
    ex |= kTransparent | kLayered;
  return ex;
}

// Joins the names with commas; an empty list gives an empty string, which shows up as "MISSING[]"
// or "UNEXPECTED[]".
std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names)
    out += (out.empty() ? "" : ",") + n;
  return out;
}

} // namespace

std::string formatExStyle(std::uint32_t exStyle) {
  return word(exStyle, {{kTopmost, "TOPMOST"},
                        {kNoActivate, "NOACTIVATE"},
                        {kTransparent, "TRANSPARENT"},
                        {kLayered, "LAYERED"},
                        {kToolWindow, "TOOLWINDOW"},
                        {kAppWindow, "APPWINDOW"}});
}

std::string formatStyle(std::uint32_t style) {
  // When both bits of the CAPTION mask are set they are named once as CAPTION; otherwise the
  // second table names BORDER and DLGFRAME separately.
  if ((style & 0xC00000) == 0xC00000)
    return word(style, {{0xC00000, "CAPTION"},
                        {0x80000, "SYSMENU"},
                        {0x40000, "THICKFRAME"},
                        {0x20000, "MINIMIZEBOX"},
                        {0x10000, "MAXIMIZEBOX"},
                        {kVisible, "VISIBLE"},
                        {kPopup, "POPUP"},
                        {0x40000000, "CHILD"},
                        {0x20000000, "MINIMIZE"},
                        {0x1000000, "MAXIMIZE"}});
  return word(style, {{0x800000, "BORDER"},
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

// Appends to missing and unexpected without clearing them first. TOPMOST and TOOLWINDOW are
// required and APPWINDOW forbidden in both modes; click-through also requires NOACTIVATE,
// TRANSPARENT and LAYERED, while the interactive mode forbids NOACTIVATE and TRANSPARENT but
// leaves LAYERED unchecked.
void checkExStyle(std::uint32_t ex, bool clickThrough, std::vector<std::string> &missing,
                  std::vector<std::string> &unexpected) {
  auto need = [&](std::uint32_t bit, const char *name) {
    if (!(ex & bit))
      missing.emplace_back(name);
  };
  auto forbid = [&](std::uint32_t bit, const char *name) {
    if (ex & bit)
      unexpected.emplace_back(name);
  };
  need(kTopmost, "TOPMOST");
  need(kToolWindow, "TOOLWINDOW");
  if (clickThrough) {
    need(kNoActivate, "NOACTIVATE");
    need(kTransparent, "TRANSPARENT");
    need(kLayered, "LAYERED");
    forbid(kAppWindow, "APPWINDOW");
  } else {
    forbid(kAppWindow, "APPWINDOW");
    forbid(kNoActivate, "NOACTIVATE");
    forbid(kTransparent, "TRANSPARENT");
  }
}

StyleReport describeStyles(WindowControl &window, bool clickThrough) {
  bool visible = false;
  std::uint32_t ex = readExStyle(window, visible);
  StyleReport report;
  report.exStyle = formatExStyle(ex);
  // The style word is synthesized, not read: 0x80000000 alone when hidden, 0x90000000 with VISIBLE
  // when shown.
  report.style = formatStyle(kPopup | (visible ? kVisible : 0));
  checkExStyle(ex, clickThrough, report.missing, report.unexpected);
  return report;
}

void applyFramelessStyle(WindowControl &window, const LogFn &log) {
  if (!window.isVisible())
    return; // stacking only matters while shown
  try {
    // Only std::exception failures are caught and turned into warnings; without a log they pass
    // silently.
    window.raiseToTop();
  } catch (const std::exception &e) {
    if (log)
      log(Severity::Warn, std::string("could not re-assert topmost: ") + e.what());
  }
}

void writeTransitionLog(WindowControl &window, const LogFn &log, std::string_view cause,
                        bool clickThrough, bool panelOpen, std::uint64_t generation) {
  // Without a log nothing is read or formatted.
  if (!log)
    return;
  bool visible = false;
  std::uint32_t ex = readExStyle(window, visible);
  std::vector<std::string> missing, unexpected;
  checkExStyle(ex, clickThrough, missing, unexpected);
  // The result is "ok" when the check found nothing, otherwise both lists are shown, even when one
  // of them is empty.
  std::string check =
      (missing.empty() && unexpected.empty())
          ? "ok"
          : "MISSING[" + joined(missing) + "] UNEXPECTED[" + joined(unexpected) + "]";
  log(Severity::Info,
      "transition " + std::string(cause) + ": visible=" + (visible ? "true" : "false") +
          " clickThrough=" + (clickThrough ? "true" : "false") +
          " panel=" + (panelOpen ? "true" : "false") + " style=" +
          formatStyle(kPopup | (visible ? kVisible : 0)) + " exStyle=" + formatExStyle(ex) +
          " check=" + check + " winRect=" + describeRect(window.outerRect()) +
          " generation=" + std::to_string(generation));
}

} // namespace tirnhud
