/*
 * Builds the overlay's style words on X11 without any native Windows words. The extended-style
 * word comes from the window's visibility, stacking, focusability and pointer pass-through, and
 * the style word from POPUP plus VISIBLE. Installing the guards does nothing. describeStyles and
 * writeTransitionLog format and check the built word, and applyFramelessStyle only re-raises a
 * shown window, turning failures into warnings.
 */
#include "overlay/styles.hpp"

namespace tirnhud {

namespace {

using namespace style_bits;

std::uint32_t readExStyle(WindowControl &window, bool &visible) {
  visible = window.isVisible();
  // TOOLWINDOW is set unconditionally, and TRANSPARENT and LAYERED are always set together, so the
  // click-through check sees them as a pair.
  std::uint32_t ex = kExToolWindow;
  // A hidden window is raised again by every show.
  if (!visible || window.isAlwaysOnTop())
    ex |= kExTopmost;
  if (!window.focusable())
    ex |= kExNoActivate;
  if (window.pointerPassThrough())
    ex |= kExTransparent | kExLayered;
  return ex;
}

} // namespace

void installWindowGuards(WindowControl &, const LogFn &) {}

StyleReport describeStyles(WindowControl &window, bool clickThrough) {
  bool visible = false;
  std::uint32_t ex = readExStyle(window, visible);
  StyleReport report;
  report.exStyle = formatExStyle(ex);
  report.style = formatStyle(kPopup | (visible ? kVisible : 0));
  checkExStyle(ex, clickThrough, report.missing, report.unexpected);
  return report;
}

void applyFramelessStyle(WindowControl &window, const LogFn &log) {
  if (!window.isVisible())
    return; // stacking only matters while shown
  try {
    window.raiseToTop();
  } catch (const std::exception &e) {
    if (log)
      log(Severity::Warn, std::string("could not re-assert topmost: ") + e.what());
  }
}

void writeTransitionLog(WindowControl &window, const LogFn &log, std::string_view cause,
                        bool clickThrough, bool panelOpen, std::uint64_t generation) {
  if (!log)
    return;
  bool visible = false;
  std::uint32_t ex = readExStyle(window, visible);
  // The check result is rendered by describeCheck and appended after check=.
  const std::string check = describeCheck(checkExStyle(ex, clickThrough));
  log(Severity::Info,
      "transition " + std::string(cause) + ": visible=" + (visible ? "true" : "false") +
          " clickThrough=" + (clickThrough ? "true" : "false") +
          " panel=" + (panelOpen ? "true" : "false") + " style=" +
          formatStyle(kPopup | (visible ? kVisible : 0)) + " exStyle=" + formatExStyle(ex) +
          " check=" + check + " winRect=" + describeRect(window.outerRect()) +
          " generation=" + std::to_string(generation));
}

} // namespace tirnhud
