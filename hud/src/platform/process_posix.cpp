/*
 * POSIX side of the process queries. It reads the environment through getenv, copies arguments
 * from argv, takes the temporary folder from std::filesystem and the executable's folder from the
 * /proc/self/exe link. userBase picks each per-user data folder: first the Windows-named variable,
 * then the XDG one, then a folder under HOME, with empty values skipped at each step.
 */
#include "platform/process.hpp"

#include <cstdlib>
#include <filesystem>

namespace tirnhud {

EnvLookup processEnvironment() {
  return [](const std::string &name) -> std::optional<std::string> {
    if (const char *value = std::getenv(name.c_str())) {
      return std::string(value);
    }
    return std::nullopt;
  };
}

std::vector<std::string> commandLineArgs(int argc, char **argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name.
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

const char *platformName() {
  return "linux";
}

namespace {

// The Windows variable when the session sets it, else the XDG folder, else
// the conventional folder under HOME.
std::optional<std::string> userBase(const EnvLookup &env, const char *windowsVar,
                                    const char *xdgVar, const char *homeRelative) {
  if (auto value = nonEmptyVariable(env, windowsVar))
    return value;
  if (auto value = nonEmptyVariable(env, xdgVar))
    return value;
  if (auto home = nonEmptyVariable(env, "HOME"))
    return (std::filesystem::path(*home) / homeRelative).string();
  return std::nullopt;
}

} // namespace

std::optional<std::string> roamingDataBase(const EnvLookup &env) {
  return userBase(env, "APPDATA", "XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> localDataBase(const EnvLookup &env) {
  return userBase(env, "LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

std::string temporaryDir() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // When the standard library reports no temporary folder, /tmp is used.
  return ec ? std::string("/tmp") : dir.string();
}

std::optional<std::string> executableDir() {
  std::error_code ec;
  // The link names the running binary. A link that cannot be read, as on a system without /proc,
  // gives nullopt.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) {
    return std::nullopt;
  }
  return exe.parent_path().string();
}

std::tm utcCalendar(std::time_t t) {
  std::tm tm{};
  // The reentrant form fills the local tm, so concurrent callers do not share a static buffer.
  gmtime_r(&t, &tm);
  return tm;
}

} // namespace tirnhud
