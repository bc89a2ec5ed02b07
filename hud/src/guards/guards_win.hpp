// The window guards on the HUD's Win32 window: a subclass of its window
// procedure that pins the tool-window style on every style write (window
// guard), strips the caption and suppresses non-client painting (frame
// guard), and records the messages that shape the window into the ring; the
// apply_frameless_style backstop; and the transition log.
//
// Threading: UI thread only (the thread that owns the window). The object
// must outlive the window or be destroyed on the UI thread before it; the
// subclass goes with WM_NCDESTROY or the destructor, whichever comes first.
#pragma once

#include "guards/guard_switches.hpp"
#include "guards/message_ring.hpp"
#include "guards/window_guard.hpp"
#include "platform/rect.hpp"

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <optional>
#include <string_view>

namespace tirnhud {

// How the guards subclass a window: SetWindowSubclass. The test build of
// tirnhud (never shipped) puts a refusing one in its place to show that
// start-up stops without the guard. Before the guards are installed.
using SubclassInstaller = BOOL(WINAPI *)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR);
void replaceSubclassInstaller(SubclassInstaller installer);

// The backstop on any window: tool window, no caption when `frameGuard`,
// topmost; failures are warnings.
void applyFramelessStyle(HWND window, bool frameGuard, const LogFn &log);

class WindowGuards final : public WindowGuard {
public:
  // The guards of `window`, not installed yet: until install() the backstop
  // works with both guards' defaults and nothing is logged.
  explicit WindowGuards(HWND window);
  ~WindowGuards() override;
  WindowGuards(const WindowGuards &) = delete;
  WindowGuards &operator=(const WindowGuards &) = delete;

  // The switches from the process environment, then install(switches, log).
  void install(LogFn log) override;
  // Installs the guards as `switches` say and logs the window guard's line.
  // Throws tirn::Error with the start-up texts: without a window handle, or
  // when the subclass cannot be installed.
  void install(GuardSwitches switches, LogFn log);

  StyleReport describe(bool clickThrough) override;
  // Tool window, no caption (frame guard), topmost. Failures are warnings.
  void applyFramelessStyle() override;
  // The transition log for `cause`: one line of facts and, when the ring
  // holds entries, the line that lists (and empties) them.
  void transitionLog(std::string_view cause, bool clickThrough, bool panel,
                     std::uint64_t generation) override;

  bool frameGuard() const { return mSwitches.frameGuard; }
  bool subclassed() const { return mSubclassed; }
  HWND window() const { return mWindow; }
  MessageRing &ring() { return mRing; }

private:
  static LRESULT CALLBACK subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void removeSubclass();

  HWND mWindow;
  GuardSwitches mSwitches; // written once by install(), before the subclass exists
  LogFn mLog;
  MessageRing mRing;                // UI thread
  bool mSubclassed = false;         // UI thread
  std::optional<Rect> mLastWinRect; // UI thread: the rectangle of the previous log line
};

} // namespace tirnhud
