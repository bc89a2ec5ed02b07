// Plain values of the attach tracker: what the window system tells about one
// window and its monitor, the settings the decision reads, and the reasons a
// window is not attached. Safe to copy between threads.
#pragma once

#include "platform/desktop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirnhud::attach {

// The host's own window id and rectangle, so the tracker's answers reach the
// overlay as they are.
using WindowId = NativeWindow;
using tirnhud::MonitorRecord;
using tirnhud::Rect;

// Everything the decision needs about the foreground window, gathered once.
struct WindowFacts {
  WindowId window = 0;
  std::uint32_t pid = 0;
  std::string title; // UTF-8, invalid units replaced
  std::string exe;   // full image path as the system reports it; empty when unknown
  Rect rect;         // the visible frame rectangle
  bool cloaked = false;
  bool minimized = false;
  bool visible = true;
  // The window belongs to this process (the HUD itself has the foreground).
  bool ownProcess = false;
  // The window system marks it as part of the desktop shell (X11: a window
  // of type DESKTOP or DOCK). Windows leaves this to the executable name.
  bool shellWindow = false;
  // The monitor the window is on (the nearest one when it is on none), from
  // the desktop's monitor list; none when no monitor is known.
  std::optional<MonitorRecord> monitor;
};

// The three values of the HUD settings the decision reads, as the settings
// store keeps them (trimmed and lower-cased).
struct AttachSettings {
  std::vector<std::string> blacklist; // full executable paths
  std::optional<std::string> appExe;  // tirnApp's own executable
  bool startupHint = true;
};

// Why the foreground window is not attached, in the order of the checks.
enum class Reason {
  NotVisible,
  UnknownExe,
  OwnApp,
  DesktopShell,
  Blacklisted,
  BuiltinTool,
  UnknownMonitor,
  NotCoveringWorkArea,
};

// "notVisible", "unknownExe", ... as the page and tirnApp read them.
std::string_view reasonCode(Reason reason);

} // namespace tirnhud::attach
