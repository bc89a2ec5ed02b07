// Ties the settings store, the hotkey registration and the overlay together:
// the apply steps after a "settings" frame or hud_apply_settings, the
// "hello" frame's appExe, the page's settings commands, and the hotkey press
// that toggles the panel.
//
// Threading: any thread; registration and the toggle run on the UI thread
// (through the shell), so a toggle never overlaps a registration change.
// The hooks are called without any lock of this object held.
#pragma once

#include "overlay/overlay.hpp"
#include "settings/hotkey.hpp"
#include "settings/store.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <memory>

namespace tirnhud {

struct SettingsHooks {
  // Sends the host's state report to tirnApp.
  std::function<void()> stateReport;
  // Runs the attach classification again.
  std::function<void()> reclassify;
};

class SettingsControl {
public:
  // `overlay` may be null (the hotkey then only logs its failure).
  SettingsControl(Shell &shell, SettingsStore &store, HotkeyService &hotkeys,
                  std::shared_ptr<Overlay> overlay, LogFn log, SettingsHooks hooks);

  // Registers the store's hotkey and starts listening for presses. Call once
  // at start-up, right after the overlay is installed.
  void start();

  Json hudSettings() const;                // hud_settings
  Json hudApplySettings(const Json &next); // hud_apply_settings; throws tirn::Error
  Json hudInputState() const;              // hud_input_state

  // Frames from tirnApp, before they are forwarded to the page.
  void onHello(const Json &frame);
  void onSettings(const Json &frame);

  // The state report's hotkeyRegistered.
  bool hotkeyRegistered() const;

  // A press of the registered hotkey (normally reported by the service).
  void onHotkeyPressed();

private:
  void applySteps();

  Shell &mShell;
  SettingsStore &mStore;
  HotkeyRegistry mRegistry;
  HotkeyService &mService;
  std::shared_ptr<Overlay> mOverlay;
  LogFn mLog;
  SettingsHooks mHooks;
};

} // namespace tirnhud
