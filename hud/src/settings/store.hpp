// The HUD's own settings: the four values the native side needs, held in
// memory only and filled from tirnApp's "hello" and "settings" frames.
#pragma once

#include "shell/types.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tirnhud {

inline constexpr const char *kDefaultHotkey = "Shift+Backquote";

struct HudSettings {
  std::string hotkey = kDefaultHotkey;
  std::vector<std::string> blacklist; // lower-cased full executable paths
  bool startupHint = true;
  std::optional<std::string> appExe; // lower-cased; tirnApp's own executable
  friend bool operator==(const HudSettings &, const HudSettings &) = default;
};

// The form every store applies: a blank hotkey becomes the default;
// blacklist entries trimmed and lower-cased, empty ones dropped (order and
// duplicates kept); appExe trimmed and lower-cased, null when blank.
HudSettings normalizeSettings(HudSettings settings);

// {"hotkey","blacklist","startupHint","appExe"} in this order.
Json settingsToJson(const HudSettings &settings);
// The page's `next` object: hotkey, blacklist and startupHint required,
// appExe optional or null. Throws tirn::Error ("missing field `hotkey`",
// "invalid type: ...") without touching anything.
HudSettings settingsFromJson(const Json &value);

// One lock around the current settings; readers get a copy. Thread-safe.
class SettingsStore {
public:
  HudSettings get() const;
  // Normalizes, stores and answers the stored value.
  HudSettings store(HudSettings next);
  // Applies a "settings" frame's `settings` object: `hotkey` when a string,
  // `blacklist` when an array (non-string elements skipped), `startupHint`
  // when a boolean; every other value is kept. Answers the stored value.
  HudSettings mergeSettingsFrame(const Json &settings);
  // A "hello" frame's `server.exe` (anything but a string clears appExe).
  HudSettings setAppExe(const Json &exe);

private:
  mutable std::mutex mLock; // guards mCurrent
  HudSettings mCurrent;
};

} // namespace tirnhud
