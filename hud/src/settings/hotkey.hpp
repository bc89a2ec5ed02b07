// The hotkey text format ("Shift+Backquote", "Ctrl + Alt + KeyH") and the
// registration rules: at most one registered hotkey, each failure logged once
// per distinct text, a failed change keeps the previous hotkey.
#pragma once

#include "shell/types.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tirnhud {

enum Modifier : std::uint32_t {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

// A parsed shortcut: modifier bits and the main key's keyboard code in its
// canonical spelling ("Backquote", "KeyA", "Digit1", "F5", "Space").
struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string code;
  friend bool operator==(const Shortcut &, const Shortcut &) = default;
};

// Parses the hotkey text. Tokens are separated by "+", blanks around them
// ignored, compared without regard to case; modifiers first, exactly one main
// key. Throws tirn::Error with the reason.
Shortcut parseHotkey(std::string_view text);

// "Shift+Backquote" for the shortcut (modifiers in a fixed order).
std::string formatShortcut(const Shortcut &shortcut);

// The system-wide hotkey service of the platform (XGrabKey on X11).
// UI thread only.
class HotkeyService {
public:
  virtual ~HotkeyService() = default;
  // Throws tirn::Error when the shortcut cannot be registered (for example
  // another program holds it).
  virtual void grab(const Shortcut &shortcut) = 0;
  // Throws tirn::Error when the release fails.
  virtual void ungrab(const Shortcut &shortcut) = 0;
  // Called on the UI thread for each press (pressed = true) and release of
  // a grabbed shortcut; key repeat while held is not reported.
  virtual void setHandler(std::function<void(const Shortcut &, bool pressed)> handler) = 0;
};

// The platform's service (X11: XGrabKey on the root window). Made on the UI
// thread after the shell exists. `log` hears what the service does by itself
// (Windows: following the keyboard layout). Throws tirn::Error when
// unavailable.
std::unique_ptr<HotkeyService> createHotkeyService(LogFn log = {});
// Stands in when the platform has no hotkey service: every registration
// fails with `reason`, so the failure is logged as usual.
std::unique_ptr<HotkeyService> unavailableHotkeys(std::string reason);

// The registration with the once-per-text failure rule. Registration runs on
// the UI thread; the queries may be called from any thread.
class HotkeyRegistry {
public:
  HotkeyRegistry(HotkeyService &service, LogFn log);

  // Parses and registers `text`; on success replaces (and releases) the
  // previous shortcut and logs "hotkey registered: {text}". On failure the
  // previous one stays. Answers whether `text` is now registered.
  bool registerHotkey(const std::string &text);

  // The registered text, if any (hud_input_state).
  std::optional<std::string> registeredText() const;
  // The stored text and the registered one both parse and name the same
  // shortcut.
  bool isRegistered(const std::string &storedText) const;

private:
  bool failedBefore(const std::string &text);

  HotkeyService &mService;
  LogFn mLog;
  mutable std::mutex mRegisteredLock; // guards mRegistered
  std::optional<std::string> mRegistered;
  std::mutex mFailedLock; // guards mLastFailed
  std::optional<std::string> mLastFailed;
};

} // namespace tirnhud
