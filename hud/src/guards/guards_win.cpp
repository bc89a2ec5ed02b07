/*
 * Subclasses the HUD window with this object as the subclass's reference data, so every message
 * passes through onMessage. onMessage rewrites style changes and non-client messages as the
 * switches say and records short summaries in the ring. transitionLog gathers the window's current
 * state into one line and drains the ring into a second. applyFramelessStyle rewrites the styles
 * directly and works whether or not a subclass exists. The subclass goes on reinstall, on
 * WM_NCDESTROY or on destruction.
 */
#include "guards/guards_win.hpp"

#include "guards/style_words.hpp"
#include "guards/transition_line.hpp"
#include "platform/win_util.hpp"

#include <tirn/error.hpp>

#include <commctrl.h>
#include <dwmapi.h>

#include <cstdio>

namespace tirnhud {

using namespace style_bits;

namespace {

// Our subclass among any the window shell may add ("tirn").
constexpr UINT_PTR kSubclassId = 0x7469726E;
// Undocumented: the themed non-client painting of caption and frame.
constexpr UINT kNcUahDrawCaption = 0xAE;
constexpr UINT kNcUahDrawFrame = 0xAF;
#ifndef WM_DWMNCRENDERINGCHANGED
constexpr UINT WM_DWMNCRENDERINGCHANGED = 0x031F;
#endif
// DWMWA_VISIBLE_FRAME_BORDER_THICKNESS (Windows 11; older headers lack it).
constexpr DWORD kDwmVisibleFrameBorderThickness = 37;

// install calls through this pointer; replaceSubclassInstaller swaps it, and a null argument
// restores SetWindowSubclass.
SubclassInstaller gSubclassInstaller = &SetWindowSubclass; // set before any install

// Pads to at least eight upper-case hex digits, e.g. 0xC00000 gives "0x00C00000"; a wider value
// takes more digits, and 24 bytes hold any 64-bit one.
std::string hex(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(value));
  return buf;
}

// Converts edges to origin plus size for describeRect; an inverted edge pair gives 0 rather than
// wrapping to a huge unsigned width or height.
std::string rectText(const RECT &r) {
  return describeRect(Rect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                           static_cast<std::uint32_t>(r.right > r.left ? r.right - r.left : 0),
                           static_cast<std::uint32_t>(r.bottom > r.top ? r.bottom - r.top : 0)});
}

std::uint32_t exStyleOf(HWND w) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(w, GWL_EXSTYLE));
}
std::uint32_t styleOf(HWND w) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(w, GWL_STYLE));
}

// Writes a style word only when it differs; answers whether the read-back
// equals the wanted value.
bool writeStyle(HWND w, int index, std::uint32_t wanted) {
  // Skipping an equal value avoids a needless write and the style-change messages it would send.
  // The read-back compares the whole word, so a value altered on the way also counts as failure.
  auto current = static_cast<std::uint32_t>(GetWindowLongPtrW(w, index));
  if (current != wanted)
    SetWindowLongPtrW(w, index, static_cast<LONG_PTR>(wanted));
  return static_cast<std::uint32_t>(GetWindowLongPtrW(w, index)) == wanted;
}

const char *activationText(WPARAM wParam) {
  switch (LOWORD(wParam)) {
  case WA_INACTIVE:
    return "WA_INACTIVE";
  case WA_ACTIVE:
    return "WA_ACTIVE";
  case WA_CLICKACTIVE:
    return "WA_CLICKACTIVE";
  default:
    return "?";
  }
}

const char *iconText(WPARAM wParam) {
  switch (wParam) {
  case ICON_SMALL:
    return "small";
  case ICON_BIG:
    return "big";
  default:
    // Every other wParam, ICON_SMALL2 included, is shown as "small2".
    return "small2";
  }
}

} // namespace

void replaceSubclassInstaller(SubclassInstaller installer) {
  gSubclassInstaller = installer ? installer : &SetWindowSubclass;
}

WindowGuards::WindowGuards(HWND window) : mWindow(window) {}

// A null log becomes a no-op, so the guards can call mLog without checking whether the caller
// supplied one.
void WindowGuards::install(LogFn log) {
  if (!log)
    log = [](Severity, std::string_view) {};
  const GuardSwitches switches = readGuardSwitches(processEnv, log);
  install(switches, std::move(log));
}

void WindowGuards::install(GuardSwitches switches, LogFn log) {
  if (!mWindow)
    throw tirn::Error("no window handle to install the window guard on");
  // Removing any earlier subclass before the switches change lets install be called again without
  // two subclasses reading different state.
  removeSubclass();
  mSwitches = switches;
  mLog = std::move(log);
  // With the window guard off nothing is subclassed, so the frame guard acts only through the
  // applyFramelessStyle backstop.
  if (!switches.windowGuard)
    return;
  // `this` is the reference data that subclassProc gets back, so the object must stay at this
  // address while subclassed. On failure mSubclassed stays false and nothing is logged.
  if (!IsWindow(mWindow) || !gSubclassInstaller(mWindow, &WindowGuards::subclassProc, kSubclassId,
                                                reinterpret_cast<DWORD_PTR>(this)))
    throw tirn::Error(
        "could not install the window guard (SetWindowSubclass failed) — refusing to run "
        "without it: otherwise every show would put the HUD on the task bar");
  mSubclassed = true;
  if (mLog)
    mLog(Severity::Info, "window guard installed (TOOLWINDOW pinned on every style write)");
}

WindowGuards::~WindowGuards() {
  removeSubclass();
}

StyleReport WindowGuards::describe(bool clickThrough) {
  const std::uint32_t ex = exStyleOf(mWindow);
  return StyleReport{formatExStyleWord(ex), formatStyleWord(styleOf(mWindow)),
                     checkExStyle(ex, clickThrough)};
}

void WindowGuards::removeSubclass() {
  if (mSubclassed) {
    RemoveWindowSubclass(mWindow, &WindowGuards::subclassProc, kSubclassId);
    mSubclassed = false;
  }
}

// Static trampoline: the reference data is the WindowGuards pointer given at install, which routes
// each message to that object's onMessage.
LRESULT CALLBACK WindowGuards::subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR, DWORD_PTR self) {
  // An exception must not leave a window procedure that the system calls, so any thrown one ends
  // here.
  try {
    return reinterpret_cast<WindowGuards *>(self)->onMessage(message, wParam, lParam);
  } catch (...) {
    // Only the diagnostics can throw (allocation); the message still goes on.
    return DefSubclassProc(window, message, wParam, lParam);
  }
}

LRESULT WindowGuards::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND w = mWindow;
  switch (message) {
  // Rewrites the new value before the system applies it. Extended styles always gain TOOLWINDOW
  // and lose APPWINDOW, e.g. asked 0x00040000 is stored as 0x00000080; plain styles lose both
  // caption bits only with the frame guard.
  case WM_STYLECHANGING: {
    auto *change = reinterpret_cast<STYLESTRUCT *>(lParam);
    const bool ex = static_cast<int>(wParam) == GWL_EXSTYLE;
    const DWORD asked = change->styleNew;
    if (ex)
      change->styleNew = (change->styleNew & ~kExAppWindow) | kExToolWindow;
    else if (mSwitches.frameGuard)
      change->styleNew &= ~kCaption;
    // The entry keeps the asked value and adds the guarded one only when they differ, so the log
    // shows which requested bits were removed.
    std::string text =
        std::string(ex ? "EXSTYLE " : "STYLE ") + hex(change->styleOld) + " -> " + hex(asked);
    if (change->styleNew != asked)
      text += ", guarded to " + hex(change->styleNew);
    mRing.record(std::move(text));
    return DefSubclassProc(w, message, wParam, lParam);
  }
  case WM_NCACTIVATE: {
    // lParam -1 keeps the default procedure from painting the non-client
    // area (a title bar flash on every activation).
    LPARAM used = mSwitches.frameGuard ? static_cast<LPARAM>(-1) : lParam;
    LRESULT result = DefSubclassProc(w, message, wParam, used);
    mRing.record("WM_NCACTIVATE active=" + std::to_string(wParam ? 1 : 0) +
                 " lParam=" + std::to_string(static_cast<long long>(used)) + " -> " +
                 std::to_string(static_cast<long long>(result)));
    return result;
  }
  // With the frame guard on these return 0 without reaching the default procedure, so the themed
  // caption and frame painting never runs.
  case kNcUahDrawCaption:
  case kNcUahDrawFrame: {
    const char *name = message == kNcUahDrawCaption ? "WM_NCUAHDRAWCAPTION" : "WM_NCUAHDRAWFRAME";
    if (mSwitches.frameGuard) {
      mRing.record(std::string(name) + " (suppressed)");
      return 0;
    }
    mRing.record(std::string(name) + " (passed through)");
    return DefSubclassProc(w, message, wParam, lParam);
  }
  case WM_NCCALCSIZE: {
    // With wParam set, lParam points at NCCALCSIZE_PARAMS whose first rectangle the default
    // procedure turns in place from window to client area; otherwise lParam is a single RECT.
    // Texts before and after the call show that change.
    RECT *rect = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS *>(lParam)->rgrc[0]
                        : reinterpret_cast<RECT *>(lParam);
    std::string before = rect ? rectText(*rect) : "?";
    LRESULT result = DefSubclassProc(w, message, wParam, lParam);
    mRing.record("WM_NCCALCSIZE " + before + " -> " + (rect ? rectText(*rect) : "?") + " = " +
                 std::to_string(static_cast<long long>(result)));
    return result;
  }
  // The default procedure runs first, then the subclass goes; this is the window's last message,
  // so nothing later reaches onMessage.
  case WM_NCDESTROY: {
    LRESULT result = DefSubclassProc(w, message, wParam, lParam);
    removeSubclass();
    return result;
  }
  // From here on the cases only record and break to the shared DefSubclassProc call at the end;
  // they never change the message.
  case WM_SIZE:
    mRing.record("WM_SIZE type=" + std::to_string(wParam) + " " + std::to_string(LOWORD(lParam)) +
                 "x" + std::to_string(HIWORD(lParam)));
    break;
  case WM_ACTIVATE:
    mRing.record(std::string("WM_ACTIVATE ") + activationText(wParam));
    break;
  case WM_SETFOCUS:
    mRing.record("WM_SETFOCUS");
    break;
  case WM_KILLFOCUS:
    mRing.record("WM_KILLFOCUS");
    break;
  case WM_SETTEXT:
    // A null lParam is logged as empty quotes.
    mRing.record("WM_SETTEXT \"" +
                 (lParam ? win::narrow(reinterpret_cast<const wchar_t *>(lParam)) : "") + "\"");
    break;
  case WM_PAINT:
    mRing.record("WM_PAINT");
    break;
  case WM_ERASEBKGND:
    mRing.record("WM_ERASEBKGND");
    break;
  case WM_SHOWWINDOW:
    mRing.record("WM_SHOWWINDOW show=" + std::to_string(wParam ? 1 : 0));
    break;
  case WM_WINDOWPOSCHANGED: {
    const auto *pos = reinterpret_cast<const WINDOWPOS *>(lParam);
    // Negative sizes are clamped to 0 before the unsigned conversion.
    mRing.record("WM_WINDOWPOSCHANGED flags=" + hex(pos->flags) + " " +
                 describeRect(Rect{pos->x, pos->y, static_cast<std::uint32_t>(std::max(pos->cx, 0)),
                                   static_cast<std::uint32_t>(std::max(pos->cy, 0))}));
    break;
  }
  case WM_STYLECHANGED: {
    const auto *change = reinterpret_cast<const STYLESTRUCT *>(lParam);
    mRing.record(std::string("WM_STYLECHANGED ") +
                 (static_cast<int>(wParam) == GWL_EXSTYLE ? "EXSTYLE " : "STYLE ") +
                 hex(change->styleOld) + " -> " + hex(change->styleNew));
    break;
  }
  case WM_SETICON:
    mRing.record(std::string("WM_SETICON ") + iconText(wParam));
    break;
  case WM_NCPAINT:
    mRing.record(std::string("WM_NCPAINT ") + (wParam == 1 ? "whole window" : "region"));
    break;
  case WM_SYSCOMMAND:
    // The low four bits of the command are masked off before comparing and printing; SC_KEYMENU is
    // not recorded.
    if ((wParam & 0xFFF0) != SC_KEYMENU)
      mRing.record("WM_SYSCOMMAND " + hex(wParam & 0xFFF0));
    break;
  case WM_DWMNCRENDERINGCHANGED:
    mRing.record("WM_DWMNCRENDERINGCHANGED enabled=" + std::to_string(wParam ? 1 : 0));
    break;
  default:
    break;
  }
  return DefSubclassProc(w, message, wParam, lParam);
}

// The frame bits are rewritten even without the subclass. Only APPWINDOW, TOOLWINDOW and, with
// frameGuard, the caption bits change; the rest of each word is kept. SWP_FRAMECHANGED then makes
// the system recompute the frame while topmost is reasserted without moving, sizing or activating.
// Each step runs even when an earlier one failed.
void applyFramelessStyle(HWND window, bool frameGuard, const LogFn &log) {
  auto warn = [&](std::string_view text) {
    if (log)
      log(Severity::Warn, text);
  };
  const std::uint32_t ex = exStyleOf(window);
  if (!writeStyle(window, GWL_EXSTYLE, (ex & ~kExAppWindow) | kExToolWindow))
    warn("could not re-apply the tool-window styles");
  if (frameGuard) {
    const std::uint32_t style = styleOf(window);
    if (!writeStyle(window, GWL_STYLE, style & ~kCaption))
      warn("could not strip WS_CAPTION");
  }
  if (!SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                    SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE))
    warn("could not re-assert topmost");
}

// Before install this uses the default switches (both on) and an empty log, so failures are not
// reported.
void WindowGuards::applyFramelessStyle() {
  tirnhud::applyFramelessStyle(mWindow, mSwitches.frameGuard, mLog);
}

void WindowGuards::transitionLog(std::string_view cause, bool clickThrough, bool panel,
                                 std::uint64_t generation) {
  TransitionFacts facts;
  facts.cause = std::string(cause);
  facts.visible = IsWindowVisible(mWindow) != FALSE;
  facts.clickThrough = clickThrough;
  facts.panel = panel;
  facts.style = styleOf(mWindow);
  facts.exStyle = exStyleOf(mWindow);
  RECT winRect{}, client{};
  GetWindowRect(mWindow, &winRect);
  GetClientRect(mWindow, &client);
  // Window size minus client size: e.g. a 1920 by 1080 window with a 1920 by 1080 client gives 0
  // and 0, meaning no caption or frame takes space.
  facts.ncWidth = (winRect.right - winRect.left) - (client.right - client.left);
  facts.ncHeight = (winRect.bottom - winRect.top) - (client.bottom - client.top);
  BOOL ncRendering = FALSE;
  // A failed DWM query leaves that fact at its default.
  if (SUCCEEDED(DwmGetWindowAttribute(mWindow, DWMWA_NCRENDERING_ENABLED, &ncRendering,
                                      sizeof ncRendering)))
    facts.dwmNcRendering = ncRendering != FALSE;
  UINT border = 0;
  if (SUCCEEDED(
          DwmGetWindowAttribute(mWindow, kDwmVisibleFrameBorderThickness, &border, sizeof border)))
    facts.dwmBorder = static_cast<int>(border);
  facts.generation = generation;
  Rect now{static_cast<std::int32_t>(winRect.left), static_cast<std::int32_t>(winRect.top),
           static_cast<std::uint32_t>(std::max<LONG>(winRect.right - winRect.left, 0)),
           static_cast<std::uint32_t>(std::max<LONG>(winRect.bottom - winRect.top, 0))};
  // changedWinRect is set on the first call and whenever the rectangle moved or resized;
  // mLastWinRect updates even without a log, so later comparisons use the newest rectangle.
  if (!mLastWinRect || !(*mLastWinRect == now))
    facts.changedWinRect = now;
  mLastWinRect = now;
  // Without a log the ring is not drained, so it keeps filling and drops its oldest entries past
  // its capacity.
  if (!mLog)
    return;
  mLog(Severity::Info, formatTransitionLine(facts));
  // drainLine empties the ring and restarts its clock, so the next line's times count from this
  // log.
  if (std::string ring = mRing.drainLine(cause, generation); !ring.empty())
    mLog(Severity::Info, ring);
}

} // namespace tirnhud
