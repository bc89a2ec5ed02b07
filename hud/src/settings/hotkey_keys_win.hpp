// Keyboard codes ("Backquote", "KeyA") to Windows virtual keys. A code names a
// physical key, so the keys whose meaning depends on the layout go through
// their scan code and the given keyboard layout: the default "Backquote" is
// the key left of "1" on a US, German or French keyboard alike, whatever
// character it types there.
#pragma once

#include <windows.h>

#include <string>

namespace tirnhud {

// The virtual key of `code` (a canonical keyboard code, see parseHotkey) on
// `layout`. Throws tirn::Error when the layout has no key there.
UINT virtualKeyFor(const std::string &code, HKL layout);

} // namespace tirnhud
