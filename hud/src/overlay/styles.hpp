// The one place that describes the HUD window's styles for the snapshot and
// the diagnostic transition log, and re-asserts them after transitions.
//
// On X11 the window is an unmanaged (override-redirect) window, so no window
// manager rewrites its styles; the style words report the equivalent X state
// in the Windows style vocabulary the page and tirnApp read:
//   TOPMOST      no viewable window is stacked above it
//   NOACTIVATE   it does not accept the input focus
//   TRANSPARENT  its input shape is empty (pointer input falls through)
//   LAYERED      the same, as the pair is set and cleared together
//   TOOLWINDOW   never on a task bar (always so for an unmanaged window)
//   VISIBLE, POPUP in the style word
// UI thread only.
#pragma once

#include "guards/style_words.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirnhud {

struct StyleReport {
  std::string exStyle; // "0x08000088 TOPMOST|NOACTIVATE|TOOLWINDOW"
  std::string style;   // "0x90000000 VISIBLE|POPUP"
  std::vector<std::string> missing;
  std::vector<std::string> unexpected;
};

// The style words and the expected-style check are the guards' own, under
// the names the overlay reads them by.
inline std::string formatExStyle(std::uint32_t exStyle) {
  return formatExStyleWord(exStyle);
}
inline std::string formatStyle(std::uint32_t style) {
  return formatStyleWord(style);
}
inline void checkExStyle(std::uint32_t exStyle, bool clickThrough,
                         std::vector<std::string> &missing, std::vector<std::string> &unexpected) {
  StyleCheck check = checkExStyle(exStyle, clickThrough);
  missing = std::move(check.missing);
  unexpected = std::move(check.unexpected);
}

// The first step of the window set-up: the guards that keep the window's
// styles whatever the shell or the system writes into them. On Windows it
// reads the two off switches (TIRNHUD_NO_FRAME_GUARD,
// TIRNHUD_NO_WINDOW_GUARD), logs them and subclasses the window; throws
// tirn::Error with the start-up text when the subclass cannot be installed.
// On X11 there is nothing to guard: the window is override-redirect, so no
// window manager rewrites what the shell set.
void installWindowGuards(WindowControl &window, const LogFn &log);

StyleReport describeStyles(WindowControl &window, bool clickThrough);

// Re-asserts the frameless top-most window after a transition; failures are
// warnings.
void applyFramelessStyle(WindowControl &window, const LogFn &log);

// The diagnostic line after a transition.
void writeTransitionLog(WindowControl &window, const LogFn &log, std::string_view cause,
                        bool clickThrough, bool panelOpen, std::uint64_t generation);

} // namespace tirnhud
