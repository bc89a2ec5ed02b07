/*
 * Converts HudSettings to and from JSON and keeps the current value behind one mutex.
 * settingsFromJson checks a page's whole object strictly and stops at the first bad field.
 * mergeSettingsFrame and setAppExe copy the current value and change only what the frame carries.
 * Each writer of mCurrent passes the value through normalizeSettings, so get only ever returns the
 * normalized form.
 */
#include "settings/store.hpp"

#include <tirn/error.hpp>
#include <tirn/text.hpp>

#include <algorithm>

namespace tirnhud {

namespace {

// Returns a reference into object, valid only while object lives; a missing key throws with the
// key's name.
const Json &required(const Json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end())
    throw tirn::Error(std::string("missing field `") + key + "`");
  return *it;
}

// Being [[noreturn]] lets callers use it as the whole branch of an if. The message names the JSON
// type found, e.g. "invalid type: number, expected a string for `hotkey`".
[[noreturn]] void invalidType(const char *key, const char *expected, const Json &got) {
  throw tirn::Error(std::string("invalid type: ") + got.type_name() + ", expected " + expected +
                    " for `" + key + "`");
}

} // namespace

// Only the trimmed hotkey is tested for blankness; a non-blank hotkey is kept as given. The
// blacklist is rebuilt into a new vector: {" C:\\App.EXE ", "  "} becomes {"c:\\app.exe"}.
HudSettings normalizeSettings(HudSettings settings) {
  if (tirn::trim(settings.hotkey).empty())
    settings.hotkey = kDefaultHotkey;
  std::vector<std::string> blacklist;
  blacklist.reserve(settings.blacklist.size());
  for (const auto &entry : settings.blacklist) {
    auto cleaned = tirn::lowerAscii(tirn::trim(entry));
    if (!cleaned.empty())
      blacklist.push_back(std::move(cleaned));
  }
  settings.blacklist = std::move(blacklist);
  if (settings.appExe) {
    auto cleaned = tirn::lowerAscii(tirn::trim(*settings.appExe));
    settings.appExe = cleaned.empty() ? std::nullopt : std::optional(std::move(cleaned));
  }
  return settings;
}

Json settingsToJson(const HudSettings &settings) {
  Json out = Json::object();
  out["hotkey"] = settings.hotkey;
  out["blacklist"] = settings.blacklist;
  out["startupHint"] = settings.startupHint;
  out["appExe"] = settings.appExe ? Json(*settings.appExe) : Json(nullptr);
  return out;
}

// Fields are checked in the order hotkey, blacklist, startupHint, so the first failing one is
// reported. Keys other than the four are ignored, and the result is not normalized here.
HudSettings settingsFromJson(const Json &value) {
  if (!value.is_object())
    throw tirn::Error(std::string("invalid type: ") + value.type_name() +
                      ", expected a settings object");
  HudSettings out;
  const Json &hotkey = required(value, "hotkey");
  if (!hotkey.is_string())
    invalidType("hotkey", "a string", hotkey);
  out.hotkey = hotkey.get<std::string>();
  const Json &blacklist = required(value, "blacklist");
  if (!blacklist.is_array())
    invalidType("blacklist", "a sequence", blacklist);
  for (const auto &entry : blacklist) {
    if (!entry.is_string())
      invalidType("blacklist", "a string element", entry);
    out.blacklist.push_back(entry.get<std::string>());
  }
  const Json &hint = required(value, "startupHint");
  if (!hint.is_boolean())
    invalidType("startupHint", "a boolean", hint);
  out.startupHint = hint.get<bool>();
  if (auto it = value.find("appExe"); it != value.end() && !it->is_null()) {
    if (!it->is_string())
      invalidType("appExe", "a string or null", *it);
    out.appExe = it->get<std::string>();
  }
  return out;
}

HudSettings SettingsStore::get() const {
  std::lock_guard lock(mLock);
  return mCurrent;
}

// Normalization runs before the lock is taken, so only the assignment is done under it.
HudSettings SettingsStore::store(HudSettings next) {
  next = normalizeSettings(std::move(next));
  std::lock_guard lock(mLock);
  mCurrent = next;
  return next;
}

// The read-modify-write runs under one lock, so two frames merged at once cannot lose each other's
// changes. A non-object frame changes no field, but the value is still normalized and stored.
HudSettings SettingsStore::mergeSettingsFrame(const Json &settings) {
  std::lock_guard lock(mLock);
  HudSettings next = mCurrent;
  if (settings.is_object()) {
    if (auto it = settings.find("hotkey"); it != settings.end() && it->is_string())
      next.hotkey = it->get<std::string>();
    if (auto it = settings.find("blacklist"); it != settings.end() && it->is_array()) {
      // A present array replaces the whole list; an empty array clears it.
      next.blacklist.clear();
      for (const auto &entry : *it)
        if (entry.is_string())
          next.blacklist.push_back(entry.get<std::string>());
    }
    if (auto it = settings.find("startupHint"); it != settings.end() && it->is_boolean())
      next.startupHint = it->get<bool>();
  }
  mCurrent = normalizeSettings(std::move(next));
  return mCurrent;
}

HudSettings SettingsStore::setAppExe(const Json &exe) {
  std::lock_guard lock(mLock);
  HudSettings next = mCurrent;
  next.appExe = exe.is_string() ? std::optional(exe.get<std::string>()) : std::nullopt;
  mCurrent = normalizeSettings(std::move(next));
  return mCurrent;
}

} // namespace tirnhud
