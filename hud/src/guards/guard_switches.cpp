/*
 * Turns two environment variables into guard switches and logs the choice. The reader is passed
 * in, so a caller can supply its own environment while processEnv reads the real one.
 */
#include "guards/guard_switches.hpp"

#include <cstdlib>

namespace tirnhud {

GuardSwitches readGuardSwitches(const EnvReader &env, const LogFn &log) {
  // A variable counts only when present and non-empty, so one defined as an empty string leaves
  // its guard on.
  auto set = [&](const char *name) {
    auto value = env(name);
    return value && !value->empty();
  };
  GuardSwitches switches;
  if (set("TIRNHUD_NO_FRAME_GUARD")) {
    switches.frameGuard = false;
    log(Severity::Warn,
        "frame guard DISABLED by TIRNHUD_NO_FRAME_GUARD — diagnostics only: the first panel open "
        "is expected to show a Windows title bar (checklist 79a positive control)");
  } else {
    log(Severity::Info, "frame guard enabled (WS_CAPTION stripped on every style write, "
                        "WM_NCACTIVATE lParam=-1, NCUAH draw suppressed)");
  }
  // Only the off state is logged here; the window guard's enabled line comes from install once the
  // subclass is in place.
  if (set("TIRNHUD_NO_WINDOW_GUARD")) {
    switches.windowGuard = false;
    log(Severity::Warn,
        "window guard DISABLED by TIRNHUD_NO_WINDOW_GUARD — diagnostics only: every show may put "
        "the HUD on the taskbar (checklist 78b positive control); the frame guard's message "
        "handling and the window-message log live on the same subclass and are off too (only the "
        "apply_frameless_style backstop remains)");
  }
  return switches;
}

// A variable that is set but empty gives an empty string, which readGuardSwitches treats like an
// unset one.
std::optional<std::string> processEnv(const char *name) {
  if (const char *value = std::getenv(name))
    return std::string(value);
  return std::nullopt;
}

} // namespace tirnhud
