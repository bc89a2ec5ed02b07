// The window guards on a real Win32 window (under Wine in this suite): style
// writes as the system delivers them, the off switches read from the process
// environment, the backstop, the ring fed by real messages and the transition
// log.
#include <gtest/gtest.h>

#include "guards/guards_win.hpp"
#include "guards/style_words.hpp"

#include <tirn/error.hpp>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace tirnhud {
namespace {

using namespace style_bits;

// Gathers the guards' log lines so tests can search them. fn() captures this, so a Lines object
// must outlive any guard that was given its function.
struct Lines {
  std::vector<std::pair<Severity, std::string>> all;
  LogFn fn() {
    return [this](Severity s, std::string_view t) { all.emplace_back(s, std::string(t)); };
  }
  bool contains(std::string_view part) const {
    for (const auto &l : all)
      if (l.second.find(part) != std::string::npos)
        return true;
    return false;
  }
  // Returns the first line that starts with prefix, or an empty string when none does. Tests
  // compare against that empty string to show a line was never written.
  std::string find(std::string_view prefix) const {
    for (const auto &l : all)
      if (l.second.rfind(prefix, 0) == 0)
        return l.second;
    return {};
  }
};

// A tool window like the HUD's, owned by this thread.
class TestWindow {
public:
  TestWindow() {
    // The static local registers the window class once per process, and later TestWindows reuse
    // it.
    static const wchar_t *kClass = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"tirn-guards-test";
      RegisterClassW(&wc);
      return L"tirn-guards-test";
    }();
    // The window starts as a TOOLWINDOW|TOPMOST popup at 10,10, sized 200x120.
    // TransitionLineReadsTheRealWindow expects exactly this rectangle. A failed create leaves
    // mWindow null.
    mWindow = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClass, L"guards", WS_POPUP, 10, 10,
                              200, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  // Destroying the window delivers WM_NCDESTROY, which SubclassGoesWithTheWindow relies on.
  ~TestWindow() {
    if (mWindow)
      DestroyWindow(mWindow);
  }
  HWND get() const { return mWindow; }

private:
  HWND mWindow = nullptr;
};

std::uint32_t exStyle(HWND w) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(w, GWL_EXSTYLE));
}
std::uint32_t style(HWND w) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(w, GWL_STYLE));
}

// The switches as start-up reads them: from the real process environment.
GuardSwitches switchesFromEnv(const char *frame, const char *window, Lines &lines) {
  // The variables are set for the read and then put back to empty values, which count as guards
  // on. Tests that come later therefore start from default switches.
  _putenv_s("TIRNHUD_NO_FRAME_GUARD", frame);
  _putenv_s("TIRNHUD_NO_WINDOW_GUARD", window);
  auto switches = readGuardSwitches(processEnv, lines.fn());
  _putenv_s("TIRNHUD_NO_FRAME_GUARD", "");
  _putenv_s("TIRNHUD_NO_WINDOW_GUARD", "");
  return switches;
}

// The guards of `window`, installed as `switches` say.
std::unique_ptr<WindowGuards> install(HWND window, GuardSwitches switches, LogFn log) {
  // install can throw tirn::Error, and StartupFailures checks the messages.
  auto guards = std::make_unique<WindowGuards>(window);
  guards->install(switches, std::move(log));
  return guards;
}

TEST(GuardsWin, CaptionIsStrippedOnEveryStyleWrite) {
  TestWindow window;
  ASSERT_TRUE(window.get());
  Lines lines;
  auto guards = install(window.get(), switchesFromEnv("", "", lines), lines.fn());
  EXPECT_TRUE(lines.contains("window guard installed (TOOLWINDOW pinned on every style write)"));

  // A write that adds the caption arrives without it, and the ring says so.
  const std::uint32_t before = style(window.get());
  // The write adds the caption and SYSMENU. The guard strips only the caption bits, so SYSMENU
  // survives.
  SetWindowLongPtrW(window.get(), GWL_STYLE, before | WS_CAPTION | WS_SYSMENU);
  EXPECT_EQ(style(window.get()) & kCaption, 0u);
  EXPECT_NE(style(window.get()) & WS_SYSMENU, 0u);
  // transitionLog drains the ring into one line, printing the last argument in parentheses after
  // the cause.
  guards->transitionLog("show", false, false, 3);
  std::string ring = lines.find("window messages leading to show (3)");
  char expected[96];
  // The ring records the old style, the requested style and the style actually stored, which is
  // the requested value with the caption bits cleared.
  std::snprintf(expected, sizeof expected, "STYLE 0x%08X -> 0x%08X, guarded to 0x%08X", before,
                static_cast<unsigned>(before | kCaption | WS_SYSMENU),
                static_cast<unsigned>(before | WS_SYSMENU));
  EXPECT_NE(ring.find(expected), std::string::npos) << ring;
}

TEST(GuardsWin, CaptionArrivesWithTheFrameGuardOff) {
  TestWindow window;
  Lines lines;
  // "1" is non-empty, so the frame guard is off while the window guard stays on.
  auto switches = switchesFromEnv("1", "", lines);
  EXPECT_FALSE(switches.frameGuard);
  EXPECT_TRUE(lines.contains("frame guard DISABLED by TIRNHUD_NO_FRAME_GUARD"));
  auto guards = install(window.get(), switches, lines.fn());
  SetWindowLongPtrW(window.get(), GWL_STYLE, style(window.get()) | WS_CAPTION);
  EXPECT_EQ(style(window.get()) & kCaption, kCaption);
  // The window guard still pins the tool window.
  SetWindowLongPtrW(window.get(), GWL_EXSTYLE, WS_EX_APPWINDOW);
  // The write asked for APPWINDOW only, yet the stored value has TOOLWINDOW set and APPWINDOW
  // cleared.
  EXPECT_EQ(exStyle(window.get()) & (kExAppWindow | kExToolWindow), kExToolWindow);
  // And the non-client drawing messages pass through, recorded as such.
  SendMessageW(window.get(), 0xAE, 0, 0);
  SendMessageW(window.get(), WM_NCACTIVATE, TRUE, 0);
  guards->transitionLog("panel opened", false, true, 4);
  std::string ring = lines.find("window messages leading to panel opened (4)");
  EXPECT_NE(ring.find("WM_NCUAHDRAWCAPTION (passed through)"), std::string::npos) << ring;
  // With the frame guard off, lParam reaches the window unchanged. Compare lParam=-1 in
  // FrameGuardSuppressesNonClientPainting.
  EXPECT_NE(ring.find("WM_NCACTIVATE active=1 lParam=0"), std::string::npos) << ring;
}

TEST(GuardsWin, AppWindowBecomesToolWindow) {
  TestWindow window;
  Lines lines;
  // With default switches both guards act, as this test and the next show.
  auto guards = install(window.get(), {}, lines.fn());
  SetWindowLongPtrW(window.get(), GWL_EXSTYLE,
                    (exStyle(window.get()) & ~WS_EX_TOOLWINDOW) | WS_EX_APPWINDOW);
  EXPECT_EQ(exStyle(window.get()) & kExAppWindow, 0u);
  EXPECT_EQ(exStyle(window.get()) & kExToolWindow, kExToolWindow);
  guards->transitionLog("show", true, false, 1);
  // ", guarded to " appears in a ring entry only when the guard altered a style write.
  EXPECT_NE(lines.find("window messages leading to show (1)").find(", guarded to "),
            std::string::npos);
}

TEST(GuardsWin, FrameGuardSuppressesNonClientPainting) {
  TestWindow window;
  Lines lines;
  auto guards = install(window.get(), {}, lines.fn());
  // With the frame guard on, both non-client drawing messages return 0 and are logged as
  // suppressed.
  EXPECT_EQ(SendMessageW(window.get(), 0xAE, 0, 0), 0);
  EXPECT_EQ(SendMessageW(window.get(), 0xAF, 0, 0), 0);
  // The guard forwards WM_NCACTIVATE with lParam rewritten to -1, as the ring records.
  SendMessageW(window.get(), WM_NCACTIVATE, TRUE, 0);
  guards->transitionLog("panel settled", false, true, 2);
  std::string ring = lines.find("window messages leading to panel settled (2)");
  EXPECT_NE(ring.find("WM_NCUAHDRAWCAPTION (suppressed)"), std::string::npos) << ring;
  EXPECT_NE(ring.find("WM_NCUAHDRAWFRAME (suppressed)"), std::string::npos) << ring;
  EXPECT_NE(ring.find("WM_NCACTIVATE active=1 lParam=-1"), std::string::npos) << ring;
}

// With the window guard off there is no subclass, so style writes pass unchanged and nothing is
// recorded. applyFramelessStyle is the only path that restores the styles.
TEST(GuardsWin, WithoutTheWindowGuardOnlyTheBackstopRestores) {
  TestWindow window;
  Lines lines;
  auto switches = switchesFromEnv("", "1", lines);
  EXPECT_TRUE(lines.contains("window guard DISABLED by TIRNHUD_NO_WINDOW_GUARD"));
  auto guards = install(window.get(), switches, lines.fn());
  EXPECT_FALSE(guards->subclassed());
  EXPECT_FALSE(lines.contains("window guard installed"));

  // Writes arrive unchanged...
  SetWindowLongPtrW(window.get(), GWL_EXSTYLE,
                    (exStyle(window.get()) & ~WS_EX_TOOLWINDOW) | WS_EX_APPWINDOW);
  SetWindowLongPtrW(window.get(), GWL_STYLE, style(window.get()) | WS_CAPTION);
  EXPECT_EQ(exStyle(window.get()) & (kExAppWindow | kExToolWindow), kExAppWindow);
  EXPECT_EQ(style(window.get()) & kCaption, kCaption);
  EXPECT_TRUE(guards->ring().empty()); // nothing is recorded without the subclass

  // ...until the transition's backstop (the frame guard is still on).
  guards->applyFramelessStyle();
  // The backstop sets TOOLWINDOW and TOPMOST and clears APPWINDOW in a single call.
  EXPECT_EQ(exStyle(window.get()) & (kExAppWindow | kExToolWindow | kExTopmost),
            kExToolWindow | kExTopmost);
  EXPECT_EQ(style(window.get()) & kCaption, 0u);
  guards->transitionLog("show", false, false, 1);
  // An empty ring produces no "window messages" line at all.
  EXPECT_EQ(lines.find("window messages leading to"), "");
}

TEST(GuardsWin, RepeatsAndTheDroppedCountReachTheTransitionLog) {
  TestWindow window;
  Lines lines;
  auto guards = install(window.get(), {}, lines.fn());
  guards->transitionLog("initial", true, false, 0); // empties whatever creation left
  // Five identical WM_SETTEXT messages merge into one entry ×5, because each one repeats the
  // newest entry.
  for (int i = 0; i < 5; ++i)
    SetWindowTextW(window.get(), L"same");
  guards->transitionLog("show", true, false, 1);
  std::string ring = lines.find("window messages leading to show (1)");
  EXPECT_NE(ring.find("WM_SETTEXT \"same\" ×5"), std::string::npos) << ring;

  // 257 distinct titles overflow the 256-entry ring, so "title 0" is evicted.
  for (int i = 0; i < 257; ++i)
    SetWindowTextW(window.get(), (L"title " + std::to_wstring(i)).c_str());
  guards->transitionLog("hide", true, false, 2);
  ring = lines.find("window messages leading to hide (2)");
  EXPECT_EQ(ring.find("WM_SETTEXT \"title 0\""), std::string::npos) << ring;
  EXPECT_NE(ring.find("WM_SETTEXT \"title 256\""), std::string::npos) << ring;
  EXPECT_NE(ring.find("[256/257]"), std::string::npos) << ring;
  // The dropped note is the final part of the line.
  EXPECT_TRUE(ring.ends_with("(1 older messages dropped — the ring keeps 256)")) << ring;
}

TEST(GuardsWin, TransitionLineReadsTheRealWindow) {
  TestWindow window;
  Lines lines;
  auto guards = install(window.get(), {}, lines.fn());
  // The backstop runs first so the extended style reads back as exactly 0x00000088 and the check
  // reports ok.
  guards->applyFramelessStyle();
  guards->transitionLog("initial", false, false, 0);
  std::string first = lines.find("transition initial:");
  EXPECT_NE(first.find("visible=false"), std::string::npos) << first;
  EXPECT_NE(first.find("exStyle=0x00000088 TOPMOST|TOOLWINDOW check=ok"), std::string::npos)
      << first;
  // The first transition reports the rectangle, 200x120 at 10,10 as the window was created.
  EXPECT_TRUE(first.ends_with(" generation=0 winRect=200x120@10,10")) << first;
  // The rectangle only when it changed.
  guards->transitionLog("show", false, false, 1);
  // The rectangle is unchanged since the last line, so no winRect appears.
  EXPECT_EQ(lines.find("transition show:").find("winRect="), std::string::npos);
  SetWindowPos(window.get(), nullptr, 30, 40, 100, 50, SWP_NOZORDER | SWP_NOACTIVATE);
  guards->transitionLog("hide", false, false, 2);
  // After the move and resize, the next line reports the new rectangle.
  EXPECT_TRUE(lines.find("transition hide:").ends_with("winRect=100x50@30,40"));
}

TEST(GuardsWin, StartupFailures) {
  Lines lines;
  try {
    // A null handle throws before any subclassing is attempted.
    install(nullptr, {}, lines.fn());
    FAIL() << "installed without a window";
  } catch (const tirn::Error &e) {
    EXPECT_EQ(e.message(), "no window handle to install the window guard on");
  }
  HWND gone = TestWindow().get(); // destroyed again at the end of the statement
  try {
    // On a destroyed handle SetWindowSubclass fails. The error begins with the refusal text and
    // mentions the task bar.
    install(gone, {}, lines.fn());
    FAIL() << "installed on a destroyed window";
  } catch (const tirn::Error &e) {
    EXPECT_EQ(e.message().rfind("could not install the window guard (SetWindowSubclass failed) — "
                                "refusing to run without it",
                                0),
              0u);
    EXPECT_NE(e.message().find("task bar"), std::string::npos);
  }
}

TEST(GuardsWin, SubclassGoesWithTheWindow) {
  Lines lines;
  auto window = std::make_unique<TestWindow>();
  HWND w = window->get();
  auto guards = install(w, {}, lines.fn());
  EXPECT_TRUE(guards->subclassed());
  window.reset(); // WM_NCDESTROY removes the subclass
  // subclassed() turns false once the window is gone, before the guards object itself is
  // destroyed.
  EXPECT_FALSE(guards->subclassed());
  guards.reset();
}

} // namespace
} // namespace tirnhud
