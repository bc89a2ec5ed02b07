// The global hotkey on Windows: RegisterHotKey on a message-only window of the
// UI thread, so WM_HOTKEY arrives there. The system reports presses only
// (MOD_NOREPEAT keeps a held key from repeating); there are no releases.
//
// RegisterHotKey takes a virtual key, and which physical key gives that
// virtual key is the keyboard layout's business: the system compares it with
// what the layout of the foreground window's thread makes of a key press. A
// keyboard code names a physical key, so the service maps it through that
// layout and registers it again whenever the layout changes (the user
// switches layouts, or a window with a layout of its own comes to the front).
#include "settings/hotkey_win.hpp"

#include "platform/message_window_win.hpp"
#include "platform/win_util.hpp"
#include "settings/hotkey_keys_win.hpp"

#include <tirn/error.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

namespace tirnhud {

namespace {

using namespace std::chrono_literals;

constexpr wchar_t kClassName[] = L"tirnHUD.hotkey";
constexpr int kHotkeyId = 1;
constexpr UINT_PTR kLayoutTimer = 1;
// The HUD's own threads are rarely in front, so WM_INPUTLANGCHANGE (sent to
// the foreground thread's windows) seldom reaches them: the layout in front
// is also looked at on a timer, often enough that a press right after a
// layout switch already finds the new key, and cheap (three reads of
// window-manager state).
constexpr auto kLayoutCheck = 250ms;

UINT modifiersFor(std::uint32_t modifiers) {
  UINT out = MOD_NOREPEAT;
  if (modifiers & kModShift)
    out |= MOD_SHIFT;
  if (modifiers & kModControl)
    out |= MOD_CONTROL;
  if (modifiers & kModAlt)
    out |= MOD_ALT;
  if (modifiers & kModSuper)
    out |= MOD_WIN;
  return out;
}

std::string hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

std::string layoutText(HKL layout) {
  return hex(reinterpret_cast<std::uintptr_t>(layout));
}

class WinHotkeyService : public HotkeyService {
public:
  WinHotkeyService(KeyboardLayouts layouts, LogFn log)
      : mLayouts(std::move(layouts)), mLog(std::move(log)),
        mWindow(kClassName, "hotkey window", [this](HWND, UINT message, WPARAM wParam, LPARAM) {
          return onMessage(message, wParam);
        }) {
    if (!SetTimer(mWindow.hwnd(), kLayoutTimer, static_cast<UINT>(kLayoutCheck.count()), nullptr))
      warn("the hotkey will not follow keyboard layout changes: SetTimer failed: " +
           win::lastErrorText());
  }
  // Ids and timers are per window: the system drops them with it.
  ~WinHotkeyService() override = default;

  // One registration replaces another: the new one takes the spare id first,
  // so a failed change leaves the old shortcut working.
  void grab(const Shortcut &shortcut) override {
    const HKL layout = mLayouts.current();
    const UINT vk = mLayouts.virtualKey(shortcut.code, layout);
    const int id = nextId();
    if (!RegisterHotKey(mWindow.hwnd(), id, modifiersFor(shortcut.modifiers), vk))
      throw tirn::Error(win::lastErrorText());
    mIds[key(shortcut)] = id;
    mRegistrations[id] = Registration{shortcut, vk, layout, nullptr};
  }

  void ungrab(const Shortcut &shortcut) override {
    auto it = mIds.find(key(shortcut));
    if (it == mIds.end())
      throw tirn::Error("the shortcut " + formatShortcut(shortcut) + " is not registered");
    int id = it->second;
    mIds.erase(it);
    mRegistrations.erase(id);
    if (!UnregisterHotKey(mWindow.hwnd(), id))
      throw tirn::Error(win::lastErrorText());
  }

  void setHandler(std::function<void(const Shortcut &, bool)> handler) override {
    mHandler = std::move(handler);
  }

private:
  struct Registration {
    Shortcut shortcut;
    UINT vk = 0;
    HKL mappedOn = nullptr; // the layout `vk` was looked up on
    HKL failedOn = nullptr; // the layout a move to failed on (said once)
  };

  static std::string key(const Shortcut &s) { return formatShortcut(s); }
  int nextId() {
    int id = kHotkeyId;
    while (mRegistrations.count(id))
      ++id;
    return id;
  }

  void log(Severity severity, const std::string &text) const {
    if (mLog)
      mLog(severity, text);
  }
  void warn(const std::string &text) const { log(Severity::Warn, text); }

  // Maps every registered shortcut that was mapped on another layout
  // through the layout in front, and registers the ones whose virtual key
  // moved again. One that cannot move (the layout has no such key, or
  // another program holds the new combination) keeps its registration, says
  // so once, and is tried again at the next look.
  void followLayout() {
    const HKL layout = mLayouts.current();
    for (auto &[name, id] : mIds) {
      Registration &old = mRegistrations[id];
      if (old.mappedOn == layout)
        continue;
      const bool toldBefore = old.failedOn == layout;
      old.failedOn = layout;
      UINT vk = 0;
      try {
        vk = mLayouts.virtualKey(old.shortcut.code, layout);
      } catch (const std::exception &e) {
        if (!toldBefore)
          warn("hotkey " + name + " stays on its old key: " + e.what() + " (keyboard layout " +
               layoutText(layout) + ")");
        continue;
      }
      if (vk != old.vk) {
        const int newId = nextId();
        if (!RegisterHotKey(mWindow.hwnd(), newId, modifiersFor(old.shortcut.modifiers), vk)) {
          if (!toldBefore)
            warn("could not register hotkey " + name + " again for keyboard layout " +
                 layoutText(layout) + ": " + win::lastErrorText());
          continue;
        }
        UnregisterHotKey(mWindow.hwnd(), id);
        log(Severity::Info, "hotkey " + name + " registered again for keyboard layout " +
                                layoutText(layout) + " (virtual key " + hex(old.vk) + " -> " +
                                hex(vk) + ")");
        Registration moved{old.shortcut, vk, layout, nullptr};
        mRegistrations.erase(id);
        id = newId;
        mRegistrations[id] = std::move(moved);
      } else {
        old.mappedOn = layout;
        old.failedOn = nullptr;
      }
    }
  }

  std::optional<LRESULT> onMessage(UINT message, WPARAM wParam) {
    try {
      switch (message) {
      case WM_HOTKEY:
        if (auto it = mRegistrations.find(static_cast<int>(wParam));
            it != mRegistrations.end() && mHandler)
          mHandler(it->second.shortcut, true);
        return 0;
      case WM_INPUTLANGCHANGE:
        followLayout();
        return std::nullopt; // the default processing passes it on
      case WM_TIMER:
        if (wParam != kLayoutTimer)
          return std::nullopt;
        followLayout();
        return 0;
      default:
        return std::nullopt;
      }
    } catch (...) {
      // A failing handler must not unwind into the system's dispatch.
      return message == WM_HOTKEY || message == WM_TIMER ? std::optional<LRESULT>(0) : std::nullopt;
    }
  }

  const KeyboardLayouts mLayouts;
  const LogFn mLog;
  std::map<std::string, int> mIds;                      // UI thread
  std::map<int, Registration> mRegistrations;           // UI thread
  std::function<void(const Shortcut &, bool)> mHandler; // UI thread
  win::MessageWindow mWindow;                           // UI thread; destroyed first
};

// The layout of the thread that owns the foreground window; this thread's
// when nothing is in front.
HKL foregroundLayout() {
  HWND front = GetForegroundWindow();
  return GetKeyboardLayout(front ? GetWindowThreadProcessId(front, nullptr) : 0);
}

} // namespace

KeyboardLayouts systemKeyboardLayouts() {
  return KeyboardLayouts{&foregroundLayout, &virtualKeyFor};
}

std::unique_ptr<HotkeyService> createWinHotkeyService(KeyboardLayouts layouts, LogFn log) {
  return std::make_unique<WinHotkeyService>(std::move(layouts), std::move(log));
}

std::unique_ptr<HotkeyService> createHotkeyService(LogFn log) {
  return createWinHotkeyService(systemKeyboardLayouts(), std::move(log));
}

} // namespace tirnhud
