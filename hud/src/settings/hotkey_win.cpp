// The global hotkey on Windows: RegisterHotKey on a message-only window of the
// UI thread, so WM_HOTKEY arrives there. The system reports presses only
// (MOD_NOREPEAT keeps a held key from repeating); there are no releases.
#include "settings/hotkey.hpp"

#include "platform/message_window_win.hpp"
#include "platform/win_util.hpp"
#include "settings/hotkey_keys_win.hpp"

#include <tirn/error.hpp>

#include <map>
#include <optional>

namespace tirnhud {

namespace {

constexpr wchar_t kClassName[] = L"tirnHUD.hotkey";
constexpr int kHotkeyId = 1;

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

class WinHotkeyService : public HotkeyService {
public:
  WinHotkeyService()
      : mWindow(kClassName, "hotkey window", [this](HWND, UINT message, WPARAM wParam, LPARAM) {
          return onMessage(message, wParam);
        }) {}
  // Ids are per window: the system drops them with it.
  ~WinHotkeyService() override = default;

  // One registration replaces another: the new one takes the spare id first,
  // so a failed change leaves the old shortcut working.
  // The key is looked up on the layout the UI thread has now.
  void grab(const Shortcut &shortcut) override {
    UINT vk = virtualKeyFor(shortcut.code, GetKeyboardLayout(0));
    int id = nextId();
    if (!RegisterHotKey(mWindow.hwnd(), id, modifiersFor(shortcut.modifiers), vk))
      throw tirn::Error(win::lastErrorText());
    mIds[key(shortcut)] = id;
    mShortcuts[id] = shortcut;
  }

  void ungrab(const Shortcut &shortcut) override {
    auto it = mIds.find(key(shortcut));
    if (it == mIds.end())
      throw tirn::Error("the shortcut " + formatShortcut(shortcut) + " is not registered");
    int id = it->second;
    mIds.erase(it);
    mShortcuts.erase(id);
    if (!UnregisterHotKey(mWindow.hwnd(), id))
      throw tirn::Error(win::lastErrorText());
  }

  void setHandler(std::function<void(const Shortcut &, bool)> handler) override {
    mHandler = std::move(handler);
  }

private:
  static std::string key(const Shortcut &s) { return formatShortcut(s); }
  int nextId() {
    int id = kHotkeyId;
    while (mShortcuts.count(id))
      ++id;
    return id;
  }

  std::optional<LRESULT> onMessage(UINT message, WPARAM wParam) {
    if (message != WM_HOTKEY)
      return std::nullopt;
    try {
      auto it = mShortcuts.find(static_cast<int>(wParam));
      if (it != mShortcuts.end() && mHandler)
        mHandler(it->second, true);
    } catch (...) {
      // A failing handler must not unwind into the system's dispatch.
    }
    return 0;
  }

  std::map<std::string, int> mIds;                      // UI thread
  std::map<int, Shortcut> mShortcuts;                   // UI thread
  std::function<void(const Shortcut &, bool)> mHandler; // UI thread
  win::MessageWindow mWindow;                           // UI thread; destroyed first
};

} // namespace

std::unique_ptr<HotkeyService> createHotkeyService() {
  return std::make_unique<WinHotkeyService>();
}

} // namespace tirnhud
