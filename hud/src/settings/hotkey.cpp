/*
 * Parses hotkey text into a Shortcut, formats a Shortcut back to text, and keeps the single
 * registered hotkey. Parsing splits on '+', upper-cases each token, and resolves modifier aliases
 * and the main key's canonical code. HotkeyRegistry compares parsed Shortcuts rather than texts,
 * grabs a new shortcut before releasing the old one, and remembers the last failed text so a
 * repeated failure is logged once. Its two fields have separate mutexes. UnavailableHotkeys is a
 * service whose every grab throws.
 */
#include "settings/hotkey.hpp"

#include <tirn/error.hpp>
#include <tirn/text.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace tirnhud {

namespace {

// Expects upper-cased input; several aliases share one bit, so "CTRL" and "CMDORCTRL" both give
// kModControl.
std::optional<std::uint32_t> modifierFor(const std::string &upper) {
  if (upper == "SHIFT")
    return kModShift;
  if (upper == "CONTROL" || upper == "CTRL" || upper == "CMDORCTRL" || upper == "CMDORCONTROL" ||
      upper == "COMMANDORCTRL" || upper == "COMMANDORCONTROL")
    return kModControl;
  if (upper == "ALT" || upper == "OPTION")
    return kModAlt;
  if (upper == "SUPER" || upper == "CMD" || upper == "COMMAND")
    return kModSuper;
  return std::nullopt;
}

// Named keyboard codes besides the generated families (KeyA..KeyZ,
// Digit0..Digit9, F1..F24, Numpad0..Numpad9).
constexpr std::array kNamedCodes = {
    "Backquote",   "Minus",          "Equal",          "BracketLeft",  "BracketRight",
    "Backslash",   "Semicolon",      "Quote",          "Comma",        "Period",
    "Slash",       "IntlBackslash",  "Escape",         "Space",        "Enter",
    "Tab",         "Backspace",      "Delete",         "Insert",       "Home",
    "End",         "PageUp",         "PageDown",       "ArrowUp",      "ArrowDown",
    "ArrowLeft",   "ArrowRight",     "PrintScreen",    "ScrollLock",   "Pause",
    "NumpadAdd",   "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
    "NumpadEnter", "NumpadEqual",    "ContextMenu",
};

// The canonical spelling of a key code, or nothing when it names no key.
std::optional<std::string> canonicalCode(std::string_view token) {
  // Matching upper-cased forms makes "backquote" return "Backquote".
  const std::string upper = tirn::upperAscii(token);
  for (const char *name : kNamedCodes)
    if (tirn::upperAscii(name) == upper)
      return std::string(name);
  auto familyDigit = [&](std::string_view prefix) -> std::optional<std::string> {
    // Matches the prefix plus exactly one character: "KEYH" gives "H", "KEYAB" gives nothing.
    if (upper.size() == prefix.size() + 1 && upper.compare(0, prefix.size(), prefix) == 0)
      return std::string(1, upper.back());
    return std::nullopt;
  };
  // The range check rejects a matching length with the wrong character class, such as "KEY1".
  if (auto c = familyDigit("KEY"); c && (*c)[0] >= 'A' && (*c)[0] <= 'Z')
    return "Key" + *c;
  if (auto c = familyDigit("DIGIT"); c && (*c)[0] >= '0' && (*c)[0] <= '9')
    return "Digit" + *c;
  if (auto c = familyDigit("NUMPAD"); c && (*c)[0] >= '0' && (*c)[0] <= '9')
    return "Numpad" + *c;
  // "F5" gives 5 and "F12" gives 12; "F05" fails the leading-zero test, "F25" the range, "F100"
  // the length.
  if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F' &&
      std::all_of(upper.begin() + 1, upper.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      upper[1] != '0') {
    int n = std::stoi(upper.substr(1));
    if (n >= 1 && n <= 24)
      return "F" + std::to_string(n);
  }
  return std::nullopt;
}

} // namespace

Shortcut parseHotkey(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    // "Ctrl + Alt + KeyH" becomes "Ctrl", "Alt", "KeyH"; "Shift+" leaves an empty last token,
    // which the loop below rejects.
    auto plus = text.find('+', start);
    tokens.push_back(tirn::trim(text.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos)
      break;
    start = plus + 1;
  }
  Shortcut out;
  bool haveKey = false;
  for (auto token : tokens) {
    if (token.empty())
      throw tirn::Error("empty token in hotkey");
    const std::string upper = tirn::upperAscii(token);
    // With a single token it is the key itself; otherwise modifiers first.
    if (auto mod = modifierFor(upper); mod && tokens.size() > 1) {
      if (haveKey)
        throw tirn::Error("modifier '" + std::string(token) + "' after the main key");
      out.modifiers |= *mod;
      continue;
    }
    if (haveKey)
      throw tirn::Error("more than one main key ('" + out.code + "' and '" + std::string(token) +
                        "')");
    auto code = canonicalCode(token);
    if (!code)
      throw tirn::Error("unknown key '" + std::string(token) + "'");
    out.code = *code;
    haveKey = true;
  }
  if (!haveKey)
    throw tirn::Error("no main key in hotkey");
  return out;
}

// The order is fixed whatever the input order: Shift plus Control with "KeyH" gives
// "Control+Shift+KeyH".
std::string formatShortcut(const Shortcut &shortcut) {
  std::string out;
  if (shortcut.modifiers & kModControl)
    out += "Control+";
  if (shortcut.modifiers & kModAlt)
    out += "Alt+";
  if (shortcut.modifiers & kModShift)
    out += "Shift+";
  if (shortcut.modifiers & kModSuper)
    out += "Super+";
  return out + shortcut.code;
}

HotkeyRegistry::HotkeyRegistry(HotkeyService &service, LogFn log)
    : mService(service), mLog(std::move(log)) {}

// True only when text equals the last failed text; text is recorded either way, so a different
// failure in between makes the next one log again.
bool HotkeyRegistry::failedBefore(const std::string &text) {
  std::lock_guard lock(mFailedLock);
  bool same = mLastFailed && *mLastFailed == text;
  mLastFailed = text;
  return same;
}

bool HotkeyRegistry::registerHotkey(const std::string &text) {
  Shortcut shortcut;
  try {
    shortcut = parseHotkey(text);
  } catch (const std::exception &e) {
    if (!failedBefore(text))
      mLog(Severity::Warn, "could not parse hotkey '" + text + "': " + e.what());
    return false;
  }
  std::optional<Shortcut> previous;
  {
    std::lock_guard lock(mRegisteredLock);
    if (mRegistered) {
      try {
        // Parsed again from the stored text, under the lock, for comparison with the new shortcut.
        previous = parseHotkey(*mRegistered);
      } catch (const std::exception &) {
        // A registered text always parsed when it was registered.
      }
    }
  }
  // The same shortcut written differently is already in place.
  if (previous && *previous == shortcut) {
    // Only the text is replaced; nothing is grabbed or released.
    std::lock_guard lock(mRegisteredLock);
    mRegistered = text;
    return true;
  }
  try {
    // Grabbing before the old one is released means a failed grab leaves the old hotkey working.
    mService.grab(shortcut);
  } catch (const std::exception &e) {
    if (!failedBefore(text))
      mLog(Severity::Warn, "could not register hotkey '" + text + "': " + e.what());
    return false;
  }
  {
    std::lock_guard lock(mFailedLock);
    // Success clears the failure memory, so a later failure of the same text is logged again.
    mLastFailed.reset();
  }
  if (previous) {
    try {
      // A failed release is only logged; the new hotkey still counts as registered.
      mService.ungrab(*previous);
    } catch (const std::exception &e) {
      mLog(Severity::Warn, std::string("could not unregister the previous hotkey: ") + e.what());
    }
  }
  {
    std::lock_guard lock(mRegisteredLock);
    mRegistered = text;
  }
  mLog(Severity::Info, "hotkey registered: " + text);
  return true;
}

std::optional<std::string> HotkeyRegistry::registeredText() const {
  std::lock_guard lock(mRegisteredLock);
  return mRegistered;
}

bool HotkeyRegistry::isRegistered(const std::string &storedText) const {
  auto registered = registeredText();
  if (!registered)
    return false;
  try {
    // Both texts are parsed on each call; stored text that does not parse gives false.
    return parseHotkey(storedText) == parseHotkey(*registered);
  } catch (const std::exception &) {
    return false;
  }
}

namespace {

class UnavailableHotkeys final : public HotkeyService {
public:
  explicit UnavailableHotkeys(std::string reason) : mReason(std::move(reason)) {}
  void grab(const Shortcut &) override {
    // Every grab throws with the reason, so the registry logs it like any other failure; ungrab
    // and setHandler do nothing.
    throw tirn::Error("the global hotkey service is unavailable", {mReason});
  }
  void ungrab(const Shortcut &) override {}
  void setHandler(std::function<void(const Shortcut &, bool)>) override {}

private:
  std::string mReason;
};

} // namespace

std::unique_ptr<HotkeyService> unavailableHotkeys(std::string reason) {
  return std::make_unique<UnavailableHotkeys>(std::move(reason));
}

} // namespace tirnhud
