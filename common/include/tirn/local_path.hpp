// Local file paths as the programs judge them when a path comes from
// outside (the HUD's image cache, the session root tirnApp names): the
// system's canonical form, and containment component by component. UTF-8
// text in and out. The rules are portable (local_path.cpp); what the system
// decides is one file per platform (local_path_posix.cpp, local_path_win.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirn {

// Absolute by the platform's rules (on Windows: a drive or share prefix and
// a root).
bool isAbsolutePath(std::string_view path);

// The path with every link, junction and relative part resolved by the
// system, in the system's own spelling (on Windows the extended-length
// form); nullopt when it cannot be resolved (the file does not exist, a
// component is not a folder, ...).
std::optional<std::string> canonicalPath(std::string_view path);

// `path` begins with every component of `root`. Empty components are
// ignored, "/" (and on Windows "\") separate them, and a leading separator
// counts as a component of its own, so "/a" never lies under "a". Purely
// textual: compare canonical paths where links matter.
bool startsWithComponents(std::string_view path, std::string_view root);

// A folder named from outside, as paths inside it are checked: its
// canonical form, and the spellings a path may start with (the text as
// given, the canonical form and, on Windows, that form without its
// extended-length prefix), each once.
struct RootForms {
  std::string canonical;
  std::vector<std::string> allowed;
};

// Nullopt when `text` is empty, not absolute or cannot be canonicalised.
std::optional<RootForms> rootForms(std::string_view text);

namespace detail {
// Platform hooks of the portable rules.
bool isPathSeparator(char c);
// The canonical spelling a person would write (Windows: without "\\?\").
std::string plainSpelling(const std::string &canonical);
} // namespace detail

} // namespace tirn
