// The overlay on its real Win32 window (under Wine in this suite): the
// transitions and the snapshot's style fields, click-through as the system's
// hit test sees it, monitors, and the global hotkey's registration,
// delivery and the keyboard layout it follows.
#include <gtest/gtest.h>

#include "guards/style_words.hpp"
#include "overlay/overlay.hpp"
#include "settings/hotkey.hpp"
#include "settings/hotkey_keys_win.hpp"
#include "settings/hotkey_win.hpp"
#include "shell/test_shell_win.hpp"
#include "shell/window_win.hpp"

#include <tirn/error.hpp>

#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

namespace tirnhud {
namespace {

using namespace std::chrono_literals;
using namespace style_bits;

class Lines {
public:
  LogFn fn() {
    return [this](Severity, std::string_view t) {
      std::lock_guard lock(mLock);
      mAll.emplace_back(t);
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mLock);
    return mAll;
  }
  std::string find(std::string_view prefix) const {
    for (const auto &l : all())
      if (l.rfind(prefix, 0) == 0)
        return l;
    return {};
  }

private:
  mutable std::mutex mLock;
  std::vector<std::string> mAll;
};

// A plain window standing in for the game under the HUD.
HWND makeGameWindow(const Rect &r) {
  static const wchar_t *kClass = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"tirn-test-game";
    RegisterClassW(&wc);
    return L"tirn-test-game";
  }();
  HWND w = CreateWindowExW(0, kClass, L"game", WS_POPUP | WS_VISIBLE, r.x, r.y,
                           static_cast<int>(r.width), static_cast<int>(r.height), nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  return w;
}

// The host's UI thread: the test shell and its window, the overlay installed
// on it (with the window guards), then the message loop.
class OverlayFixture : public ::testing::Test {
protected:
  void SetUp() override {
    std::promise<void> ready;
    mUi = std::thread([&] {
      try {
        Win32Window::makeProcessDpiAware();
        mShell = std::make_unique<TestShellWin>();
        mShell->createWindow(WindowOptions{});
        OverlayOptions options;
        options.stage = true; // shows with content alone, like over a game
        mOverlay = Overlay::create(*mShell, options, mLines.fn());
        mOverlay->install();
        mHotkeys = createHotkeyService();
        ready.set_value();
      } catch (...) {
        ready.set_exception(std::current_exception());
        return;
      }
      mShell->run();
      mOverlay->shutdown();
      mHotkeys.reset();
      mOverlay.reset();
      mShell.reset();
    });
    ready.get_future().get();
  }
  void TearDown() override {
    if (mShell)
      mShell->quit(0);
    mUi.join();
  }
  HWND hud() { return mShell->win32().hwnd(); }
  template <class F> auto onUi(F &&f) { return runOnUi(*mShell, std::forward<F>(f)); }

  Lines mLines;
  std::thread mUi;
  std::unique_ptr<TestShellWin> mShell;
  std::shared_ptr<Overlay> mOverlay;
  std::unique_ptr<HotkeyService> mHotkeys;
};

TEST_F(OverlayFixture, InstalledHiddenClickThroughToolWindow) {
  Json s = mOverlay->hudWindowState();
  EXPECT_EQ(s["platform"], "windows");
  EXPECT_EQ(s["visible"], false);
  EXPECT_EQ(s["clickThrough"], true);
  char hwnd[24];
  std::snprintf(hwnd, sizeof hwnd, "0x%llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hud())));
  EXPECT_EQ(s["hwnd"], hwnd);
  auto ex = static_cast<std::uint32_t>(GetWindowLongPtrW(hud(), GWL_EXSTYLE));
  EXPECT_EQ(s["exStyle"], formatExStyleWord(ex));
  EXPECT_EQ(s["exStyle"], "0x082800A8 TOPMOST|NOACTIVATE|TRANSPARENT|LAYERED|TOOLWINDOW");
  EXPECT_EQ(s["style"].get<std::string>().find("CAPTION"), std::string::npos);
  EXPECT_EQ(s["webview2"],
            (Json{{"customEnvironment", false}, {"reputationCheckingDisabled", nullptr}}));
  // Made for per-pixel alpha: no redirection bitmap, whole opacity, no
  // colour key (0x00200000 is WS_EX_NOREDIRECTIONBITMAP).
  EXPECT_NE(ex & WS_EX_NOREDIRECTIONBITMAP, 0u);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(hud(), &key, &alpha, &flags));
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(s["styleCheck"], (Json{{"missing", Json::array()}, {"unexpected", Json::array()}}));
  EXPECT_NE(mLines.find("window guard installed"), "");
  EXPECT_NE(mLines.find("transition initial:"), "");
  EXPECT_NE(mLines.find("overlay installed (bench=false, hwnd=" + std::string(hwnd) +
                        ", exStyle=0x082800A8 TOPMOST|NOACTIVATE|TRANSPARENT|LAYERED|TOOLWINDOW)"),
            "");
}

TEST_F(OverlayFixture, ClickThroughOffAndOnAsTheSystemHitTestsIt) {
  const Rect area{100, 100, 400, 300};
  HWND game = onUi([&] { return makeGameWindow(area); });
  mOverlay->hudSetBounds(area);
  Json s = mOverlay->hudShow();
  EXPECT_EQ(s["visible"], true);
  EXPECT_EQ(s["position"], (Json{{"x", 100}, {"y", 100}}));
  EXPECT_EQ(s["size"], (Json{{"width", 400}, {"height", 300}}));
  POINT centre{300, 250};
  // Click-through: the pointer reaches the game below.
  EXPECT_EQ(onUi([&] { return WindowFromPoint(centre); }), game);

  s = mOverlay->hudSetClickThrough(false);
  EXPECT_EQ(s["clickThrough"], false);
  EXPECT_EQ(s["styleCheck"], (Json{{"missing", Json::array()}, {"unexpected", Json::array()}}));
  auto ex = static_cast<std::uint32_t>(GetWindowLongPtrW(hud(), GWL_EXSTYLE));
  EXPECT_EQ(ex & (kExTransparent | kExNoActivate | kExAppWindow), 0u);
  EXPECT_EQ(ex & (kExTopmost | kExToolWindow), kExTopmost | kExToolWindow);
  EXPECT_EQ(onUi([&] { return WindowFromPoint(centre); }), hud());
  EXPECT_NE(mLines.find("transition click-through off: visible=true clickThrough=false"), "");

  s = mOverlay->hudSetClickThrough(true);
  EXPECT_EQ(s["styleCheck"], (Json{{"missing", Json::array()}, {"unexpected", Json::array()}}));
  EXPECT_EQ(s["exStyle"], "0x082800A8 TOPMOST|NOACTIVATE|TRANSPARENT|LAYERED|TOOLWINDOW");
  EXPECT_EQ(onUi([&] { return WindowFromPoint(centre); }), game);
  EXPECT_NE(mLines.find("transition click-through on: visible=true clickThrough=true"), "");

  s = mOverlay->hudHide(std::nullopt);
  EXPECT_EQ(s["visible"], false);
  EXPECT_NE(mLines.find("transition hide: visible=false"), "");
  onUi([&] { DestroyWindow(game); });
}

TEST_F(OverlayFixture, StyleCheckNamesWhatAStrayWriteBroke) {
  mOverlay->hudSetClickThrough(true);
  // Someone clears TRANSPARENT behind the overlay's back.
  onUi([&] {
    SetWindowLongPtrW(hud(), GWL_EXSTYLE,
                      GetWindowLongPtrW(hud(), GWL_EXSTYLE) & ~WS_EX_TRANSPARENT);
  });
  Json s = mOverlay->hudWindowState();
  EXPECT_EQ(s["styleCheck"]["missing"], Json::array({"TRANSPARENT"}));
  EXPECT_EQ(s["styleCheck"]["unexpected"], Json::array());
}

TEST_F(OverlayFixture, MonitorsAndPanel) {
  Json monitors = mOverlay->hudMonitors();
  ASSERT_GE(monitors.size(), 1u);
  EXPECT_EQ(monitors[0]["primary"], true);
  EXPECT_EQ(monitors[0]["dpi"], 96);
  EXPECT_EQ(monitors[0]["bounds"], (Json{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800}}));
  Json s = mOverlay->hudCoverMonitor(0);
  EXPECT_EQ(s["size"], (Json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(s["monitor"]["index"], 0);

  // Stage mode: the panel opens without a game; the window becomes
  // interactive and visible, and closing makes it click-through again.
  s = mOverlay->hudOpenPanel();
  EXPECT_EQ(s["panelOpen"], true);
  EXPECT_EQ(s["clickThrough"], false);
  EXPECT_EQ(s["visible"], true);
  EXPECT_EQ(s["styleCheck"], (Json{{"missing", Json::array()}, {"unexpected", Json::array()}}));
  ASSERT_TRUE(mShell->waitForEvent("hud://panel", 5s));
  s = mOverlay->hudClosePanel();
  EXPECT_EQ(s["panelOpen"], false);
  EXPECT_EQ(s["clickThrough"], true);
  EXPECT_NE(mLines.find("panel closed (foreground handed back: "), "");
}

// Ctrl+Shift+`vk` pressed and released the way a keyboard would.
void pressControlShift(WORD vk) {
  INPUT in[6]{};
  const WORD keys[3] = {VK_CONTROL, VK_SHIFT, vk};
  for (int i = 0; i < 3; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = keys[i];
    in[5 - i].type = INPUT_KEYBOARD;
    in[5 - i].ki.wVk = keys[i];
    in[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
  }
  SendInput(6, in, sizeof(INPUT));
}

TEST_F(OverlayFixture, HotkeyRegistersAndIsDelivered) {
  std::promise<Shortcut> pressed;
  std::atomic<bool> once{false};
  onUi([&] {
    mHotkeys->setHandler([&](const Shortcut &s, bool down) {
      if (down && !once.exchange(true))
        pressed.set_value(s);
    });
  });
  Lines lines;
  HotkeyRegistry registry(*mHotkeys, lines.fn());
  EXPECT_TRUE(onUi([&] { return registry.registerHotkey("Ctrl+Shift+KeyH"); }));
  EXPECT_EQ(registry.registeredText(), "Ctrl+Shift+KeyH");
  EXPECT_NE(lines.find("hotkey registered: Ctrl+Shift+KeyH"), "");

  // A second program cannot take the same combination while we hold it.
  EXPECT_FALSE(onUi([] { return RegisterHotKey(nullptr, 77, MOD_CONTROL | MOD_SHIFT, 'H'); }));

  // Press it the way a keyboard would.
  onUi([] { pressControlShift('H'); });
  auto delivered = pressed.get_future();
  ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready) << "no WM_HOTKEY";
  EXPECT_EQ(formatShortcut(delivered.get()), "Control+Shift+KeyH");

  // The same unregistrable text is logged once.
  EXPECT_FALSE(onUi([&] { return registry.registerHotkey("Ctrl+Shift+KeyQ+KeyW"); }));
  EXPECT_FALSE(onUi([&] { return registry.registerHotkey("Ctrl+Shift+KeyQ+KeyW"); }));
  int parseFailures = 0;
  for (const auto &l : lines.all())
    parseFailures += l.rfind("could not parse hotkey 'Ctrl+Shift+KeyQ+KeyW'", 0) == 0;
  EXPECT_EQ(parseFailures, 1);
  EXPECT_EQ(registry.registeredText(), "Ctrl+Shift+KeyH");
}

// Whether another program could take Ctrl+Shift+`vk` now (it is free).
bool keyIsFree(WORD vk) {
  constexpr int kProbeId = 78;
  if (!RegisterHotKey(nullptr, kProbeId, MOD_CONTROL | MOD_SHIFT, vk))
    return false;
  UnregisterHotKey(nullptr, kProbeId);
  return true;
}

// The hotkey follows the keyboard layout in front: the physical key is mapped
// through the new layout and registered again. Wine 8 has the US layout only
// (LoadKeyboardLayout gives it for any other), so the second layout here is a
// stand-in whose Backquote key gives VK_OEM_5, as the German layout's does;
// the registrations, the presses and the keys held are the system's own. On a
// real machine the layouts come from GetKeyboardLayout of the foreground
// thread and MapVirtualKeyEx.
TEST_F(OverlayFixture, HotkeyFollowsTheKeyboardLayout) {
  const HKL us = onUi([] { return GetKeyboardLayout(0); });
  const HKL german = reinterpret_cast<HKL>(static_cast<std::uintptr_t>(0x04070407));
  const HKL keyless = reinterpret_cast<HKL>(static_cast<std::uintptr_t>(0x0C0C0C0C));
  std::atomic<HKL> front{us};
  KeyboardLayouts layouts;
  layouts.current = [&front] { return front.load(); };
  layouts.virtualKey = [=](const std::string &code, HKL layout) -> UINT {
    if (layout == keyless)
      throw tirn::Error("the keyboard layout has no key for '" + code + "'");
    if (layout == german && code == "Backquote")
      return VK_OEM_5;
    return virtualKeyFor(code, us);
  };
  Lines lines;
  std::atomic<int> presses{0};
  auto service = onUi([&] {
    auto made = createWinHotkeyService(layouts, lines.fn());
    made->setHandler([&](const Shortcut &, bool down) { presses += down ? 1 : 0; });
    return made;
  });
  auto waitFor = [](const std::function<bool()> &done) {
    for (int i = 0; i < 100 && !done(); ++i)
      std::this_thread::sleep_for(50ms);
    return done();
  };
  auto pressed = [&](WORD vk) {
    const int before = presses.load();
    onUi([vk] { pressControlShift(vk); });
    return waitFor([&] { return presses.load() > before; });
  };
  const Shortcut shortcut = parseHotkey("Ctrl+Shift+Backquote");
  onUi([&] { service->grab(shortcut); });

  // On the US layout the key left of "1" is VK_OEM_3.
  EXPECT_TRUE(pressed(VK_OEM_3));
  EXPECT_FALSE(keyIsFree(VK_OEM_3));

  // The German layout comes to the front: the same key now gives VK_OEM_5,
  // which is registered instead; VK_OEM_3 is given back.
  front = german;
  ASSERT_TRUE(waitFor([&] {
    return lines.find("hotkey Control+Shift+Backquote registered") != "";
  })) << "the layout change was not followed";
  EXPECT_EQ(lines.find("hotkey Control+Shift+Backquote registered"),
            "hotkey Control+Shift+Backquote registered again for keyboard layout 0x4070407 "
            "(virtual key 0xC0 -> 0xDC)");
  EXPECT_TRUE(keyIsFree(VK_OEM_3));
  EXPECT_FALSE(keyIsFree(VK_OEM_5));
  EXPECT_TRUE(pressed(VK_OEM_5));

  // A layout without the key keeps the registration it has.
  front = keyless;
  ASSERT_TRUE(waitFor([&] { return lines.find("hotkey Control+Shift+Backquote stays") != ""; }));
  EXPECT_FALSE(keyIsFree(VK_OEM_5));

  // Back to US while another program holds Ctrl+Shift+VK_OEM_3: the old
  // registration stays too, and the failure is a warning.
  ASSERT_TRUE(RegisterHotKey(nullptr, 79, MOD_CONTROL | MOD_SHIFT, VK_OEM_3));
  front = us;
  ASSERT_TRUE(waitFor([&] { return lines.find("could not register hotkey") != ""; }));
  EXPECT_FALSE(keyIsFree(VK_OEM_5));
  // Once the other program lets go, the next look moves it.
  UnregisterHotKey(nullptr, 79);
  ASSERT_TRUE(waitFor([&] { return keyIsFree(VK_OEM_5); }));
  EXPECT_FALSE(keyIsFree(VK_OEM_3));
  EXPECT_TRUE(pressed(VK_OEM_3));
  int warnings = 0;
  for (const auto &l : lines.all()) {
    const bool stays = l.rfind("hotkey Control", 0) == 0 && l.find(" stays ") != l.npos;
    warnings += stays || l.rfind("could not register hotkey", 0) == 0;
  }
  EXPECT_EQ(warnings, 2) << "each failure is said once";

  // Releasing the shortcut releases the key it is registered on now.
  onUi([&] { service->ungrab(shortcut); });
  EXPECT_TRUE(keyIsFree(VK_OEM_5));
  onUi([&] { service.reset(); });
}

} // namespace
} // namespace tirnhud
