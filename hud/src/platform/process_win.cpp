#include "platform/process.hpp"

#include "platform/win_util.hpp"
#include "tirn/utf8_path.hpp"

#include <shellapi.h>

#include <filesystem>
#include <iterator>

namespace tirnhud {

// The wide variables: the narrow ones are in the ANSI code page and lose
// every character outside it (a user name in a folder path).
EnvLookup processEnvironment() {
  return [](const std::string &name) -> std::optional<std::string> {
    const std::wstring wide = win::widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    value.resize(n < size ? n : 0);
    return win::narrow(value);
  };
}

// main()'s narrow arguments are in the ANSI code page: a log path with a
// character outside it would name another file.
std::vector<std::string> commandLineArgs(int, char **) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return args;
  }
  for (int i = 1; i < count; ++i) {
    args.push_back(win::narrow(wide[i]));
  }
  LocalFree(wide);
  return args;
}

const char *platformName() {
  return "windows";
}

// No fallback to XDG_* or HOME: a Windows process without these variables
// has no per-user folder to put the files in.
std::optional<std::string> roamingDataBase(const EnvLookup &env) {
  return nonEmptyVariable(env, "APPDATA");
}

std::optional<std::string> localDataBase(const EnvLookup &env) {
  return nonEmptyVariable(env, "LOCALAPPDATA");
}

std::string temporaryDir() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("C:\\Windows\\Temp") : tirn::utf8Of(dir);
}

std::optional<std::string> executableDir() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // A full buffer means a truncated path: no folder rather than a wrong one.
  if (n == 0 || n >= std::size(path)) {
    return std::nullopt;
  }
  const std::filesystem::path exe(std::wstring(path, n));
  if (!exe.has_parent_path()) {
    return std::nullopt;
  }
  return tirn::utf8Of(exe.parent_path());
}

std::tm utcCalendar(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

} // namespace tirnhud
