// The Windows hotkey service with its keyboard layouts in its hands: where it
// learns the layout keys are typed on and how it maps a keyboard code on it.
// The shipped service uses the system's (createHotkeyService); a test puts a
// second layout in where the system has only one.
#pragma once

#include "settings/hotkey.hpp"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace tirnhud {

struct KeyboardLayouts {
  // The layout of the thread that owns the foreground window: the one that
  // turns a physical key into the virtual key RegisterHotKey compares.
  std::function<HKL()> current;
  // The virtual key of a keyboard code on a layout (virtualKeyFor).
  std::function<UINT(const std::string &code, HKL layout)> virtualKey;
};

// The system's layouts.
KeyboardLayouts systemKeyboardLayouts();

// RegisterHotKey on a message-only window of the calling (UI) thread. The
// registered virtual keys follow the keyboard layout: when it changes, each
// shortcut's physical key is mapped through the new layout and registered
// again. Throws tirn::Error when the window cannot be made.
std::unique_ptr<HotkeyService> createWinHotkeyService(KeyboardLayouts layouts, LogFn log);

} // namespace tirnhud
