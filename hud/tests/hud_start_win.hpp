// The environment the Windows HUD tests start a HUD executable with: this
// process's, without any variable that picks a mode or steers the webview
// (TIRNHUD_*, WEBVIEW2_*), plus the test's own.
#pragma once

#include <tirn/win/text.hpp>

#include <windows.h>

#include <cwchar>
#include <map>
#include <string>

namespace tirnhud::testing {

// As changes for tirn::testing::ChildOptions::env (an empty value removes).
inline std::map<std::string, std::string> hudEnvironment(std::map<std::string, std::string> env) {
  std::map<std::string, std::string> changes;
  if (wchar_t *block = GetEnvironmentStringsW()) {
    for (const wchar_t *entry = block; *entry; entry += std::wcslen(entry) + 1) {
      const std::string text = tirn::win::narrow(entry);
      if (text.rfind("TIRNHUD_", 0) == 0 || text.rfind("WEBVIEW2_", 0) == 0)
        changes[text.substr(0, text.find('='))] = "";
    }
    FreeEnvironmentStringsW(block);
  }
  for (auto &[name, value] : env)
    changes[name] = std::move(value);
  return changes;
}

} // namespace tirnhud::testing
