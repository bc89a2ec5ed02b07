/*
 * Connects the settings store, the hotkey registry and the overlay. Each settings change, from the
 * page's command or a tirnApp frame, ends in applySteps, which registers the hotkey again only
 * when the stored text names a different shortcut, sends the state report, and reruns the
 * classification. start installs the press handler and the first registration on the UI thread
 * through runOnUi. Empty hooks are skipped.
 */
#include "settings/control.hpp"

#include <tirn/error.hpp>

namespace tirnhud {

SettingsControl::SettingsControl(Shell &shell, SettingsStore &store, HotkeyService &hotkeys,
                                 std::shared_ptr<Overlay> overlay, LogFn log, SettingsHooks hooks)
    : mShell(shell), mStore(store), mRegistry(hotkeys, log), mService(hotkeys),
      mOverlay(std::move(overlay)), mLog(std::move(log)), mHooks(std::move(hooks)) {}

void SettingsControl::start() {
  runOnUi(mShell, [this] {
    mService.setHandler([this](const Shortcut &, bool pressed) {
      if (pressed) // a release does nothing
        onHotkeyPressed();
    });
    mRegistry.registerHotkey(mStore.get().hotkey);
  });
}

Json SettingsControl::hudSettings() const {
  return settingsToJson(mStore.get());
}

Json SettingsControl::hudApplySettings(const Json &next) {
  HudSettings parsed = settingsFromJson(next); // throws before anything changes
  // The answer is built from what the store returns, not from the parsed input.
  HudSettings stored = mStore.store(std::move(parsed));
  // Runs after storing, because applySteps reads the hotkey back from the store.
  applySteps();
  return settingsToJson(stored);
}

Json SettingsControl::hudInputState() const {
  auto text = mRegistry.registeredText();
  return Json{{"hotkey", text ? Json(*text) : Json(nullptr)}};
}

void SettingsControl::onHello(const Json &frame) {
  Json exe = nullptr;
  // exe stays null when "server" is missing or not an object, or has no "exe"; setAppExe then
  // receives that null.
  if (auto server = frame.find("server"); server != frame.end() && server->is_object())
    if (auto it = server->find("exe"); it != server->end())
      exe = *it;
  mStore.setAppExe(exe);
  if (mHooks.reclassify)
    mHooks.reclassify();
}

void SettingsControl::onSettings(const Json &frame) {
  auto it = frame.find("settings");
  // A frame without "settings" merges an empty object.
  mStore.mergeSettingsFrame(it != frame.end() ? *it : Json::object());
  applySteps();
}

void SettingsControl::applySteps() {
  const std::string hotkey = mStore.get().hotkey;
  // isRegistered compares parsed shortcuts, so "ctrl+keyh" stored after "Control+KeyH" registers
  // nothing again.
  if (!mRegistry.isRegistered(hotkey)) {
    try {
      // A failed registration keeps the previous hotkey; the catch only covers exceptions that
      // escape to here.
      runOnUi(mShell, [&] { mRegistry.registerHotkey(hotkey); });
    } catch (const std::exception &e) {
      mLog(Severity::Warn, "could not register hotkey '" + hotkey + "': " + e.what());
    }
    // The state report is sent only when a registration was attempted.
    if (mHooks.stateReport)
      mHooks.stateReport();
  }
  if (mHooks.reclassify)
    mHooks.reclassify();
}

bool SettingsControl::hotkeyRegistered() const {
  return mRegistry.isRegistered(mStore.get().hotkey);
}

void SettingsControl::onHotkeyPressed() {
  if (!mOverlay) {
    mLog(Severity::Warn, "hotkey toggle failed: the overlay is not available");
  } else {
    try {
      bool open = mOverlay->togglePanel();
      mLog(Severity::Info,
           std::string("hotkey toggled panel (open=") + (open ? "true" : "false") + ")");
    } catch (const std::exception &e) {
      mLog(Severity::Warn, std::string("hotkey toggle failed: ") + e.what());
    }
  }
  // The state report follows every press, whether the toggle worked or not.
  if (mHooks.stateReport)
    mHooks.stateReport();
}

} // namespace tirnhud
