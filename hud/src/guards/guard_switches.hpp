// The two diagnostic off switches of the window guards, read once at start-up
// before the subclass exists and only read afterwards.
#pragma once

#include "platform/log.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tirnhud {

struct GuardSwitches {
  // Strips the caption on every style write and suppresses non-client
  // painting.
  bool frameGuard = true;
  // Subclasses the window procedure: pins the tool-window style, carries the
  // frame guard's message handling and the window-message ring.
  bool windowGuard = true;
};

// Reads an environment variable; nullopt when unset.
using EnvReader = std::function<std::optional<std::string>(const char *name)>;

// Any non-empty TIRNHUD_NO_FRAME_GUARD / TIRNHUD_NO_WINDOW_GUARD switches the
// guard off. Logs the frame guard's line (a warning when off) and, when the
// window guard is off, its warning; the window guard's success line is the
// installer's.
GuardSwitches readGuardSwitches(const EnvReader &env, const LogFn &log);

// The process environment.
std::optional<std::string> processEnv(const char *name);

} // namespace tirnhud
