// The executables the HUD never attaches to, built into the program and
// separate from the user's blacklist. Names are lower-case file names.
#pragma once

#include <span>
#include <string_view>

namespace tirnhud::attach {

struct BuiltinTool {
  std::string_view category; // "office", "browser", ...
  std::string_view exe;      // file name, lower case
};

// The desktop shell's own programs (task bar, start menu, ...).
std::span<const std::string_view> desktopShellNames();
// Desktop software that is not a game: 208 entries in ten categories.
std::span<const BuiltinTool> builtinTools();

bool isDesktopShellName(std::string_view lowerFileName);
// The entry for a lower-case file name, or null.
const BuiltinTool *findBuiltinTool(std::string_view lowerFileName);

} // namespace tirnhud::attach
