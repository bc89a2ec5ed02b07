// What the host reads from the process around it: environment variables,
// the executable's folder, the temporary folder and the UTC calendar. One
// implementation per platform (process_posix.cpp, process_win.cpp) beside
// what both share (process.cpp).
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tirnhud {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string &name)>;
EnvLookup processEnvironment();
// The variable's value when it is set and not empty.
std::optional<std::string> nonEmptyVariable(const EnvLookup &env, const char *name);

// The arguments after the program name, in UTF-8 (Windows reads its wide
// command line; `argv` is what main() was given).
std::vector<std::string> commandLineArgs(int argc, char **argv);

// The folder holding the running executable; nullopt when unknown.
std::optional<std::string> executableDir();
// The system's temporary folder.
std::string temporaryDir();
// `t` broken down in UTC.
std::tm utcCalendar(std::time_t t);

// The platform as the window-state snapshot names it: "windows" or "linux".
const char *platformName();

// The per-user folders the host's files live under, as text in UTF-8:
// roaming application data (the development attach file) and local
// application data (the webview's data folder). Windows has them only in
// APPDATA and LOCALAPPDATA: when a variable is unset or empty there is no
// such folder. A Linux session uses the same variables when it sets them,
// else its XDG folders ($XDG_CONFIG_HOME or ~/.config, $XDG_DATA_HOME or
// ~/.local/share).
std::optional<std::string> roamingDataBase(const EnvLookup &env);
std::optional<std::string> localDataBase(const EnvLookup &env);

} // namespace tirnhud
