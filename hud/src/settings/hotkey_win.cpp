// The global hotkey on Windows: RegisterHotKey on a message-only window of the
// UI thread, so WM_HOTKEY arrives there. The system reports presses only
// (MOD_NOREPEAT keeps a held key from repeating); there are no releases.
#include "settings/hotkey.hpp"

#include "platform/message_window_win.hpp"
#include "platform/win_util.hpp"

#include <tirn/error.hpp>

#include <map>

namespace tirnhud {

namespace {

constexpr wchar_t kClassName[] = L"tirnHUD.hotkey";
constexpr int kHotkeyId = 1;

// The virtual key of a keyboard code on a US layout.
UINT virtualKeyFor(const std::string &code) {
  static const std::map<std::string, UINT> named = {
      {"Backquote", VK_OEM_3},
      {"Minus", VK_OEM_MINUS},
      {"Equal", VK_OEM_PLUS},
      {"BracketLeft", VK_OEM_4},
      {"BracketRight", VK_OEM_6},
      {"Backslash", VK_OEM_5},
      {"Semicolon", VK_OEM_1},
      {"Quote", VK_OEM_7},
      {"Comma", VK_OEM_COMMA},
      {"Period", VK_OEM_PERIOD},
      {"Slash", VK_OEM_2},
      {"IntlBackslash", VK_OEM_102},
      {"Escape", VK_ESCAPE},
      {"Space", VK_SPACE},
      {"Enter", VK_RETURN},
      {"Tab", VK_TAB},
      {"Backspace", VK_BACK},
      {"Delete", VK_DELETE},
      {"Insert", VK_INSERT},
      {"Home", VK_HOME},
      {"End", VK_END},
      {"PageUp", VK_PRIOR},
      {"PageDown", VK_NEXT},
      {"ArrowUp", VK_UP},
      {"ArrowDown", VK_DOWN},
      {"ArrowLeft", VK_LEFT},
      {"ArrowRight", VK_RIGHT},
      {"PrintScreen", VK_SNAPSHOT},
      {"ScrollLock", VK_SCROLL},
      {"Pause", VK_PAUSE},
      {"NumpadAdd", VK_ADD},
      {"NumpadSubtract", VK_SUBTRACT},
      {"NumpadMultiply", VK_MULTIPLY},
      {"NumpadDivide", VK_DIVIDE},
      {"NumpadDecimal", VK_DECIMAL},
      {"NumpadEnter", VK_RETURN},
      {"NumpadEqual", VK_OEM_NEC_EQUAL},
      {"ContextMenu", VK_APPS},
  };
  if (auto it = named.find(code); it != named.end())
    return it->second;
  if (code.size() == 4 && code.rfind("Key", 0) == 0)
    return 'A' + (code[3] - 'A');
  if (code.size() == 6 && code.rfind("Digit", 0) == 0)
    return '0' + (code[5] - '0');
  if (code.size() == 7 && code.rfind("Numpad", 0) == 0)
    return VK_NUMPAD0 + (code[6] - '0');
  if (code.size() >= 2 && code[0] == 'F')
    return VK_F1 + (std::stoi(code.substr(1)) - 1);
  throw tirn::Error("no virtual key for '" + code + "'");
}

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
  void grab(const Shortcut &shortcut) override {
    UINT vk = virtualKeyFor(shortcut.code);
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
