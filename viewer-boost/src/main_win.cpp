// GUI-subsystem entry: no console window ever appears. The C runtime's
// wide-character start-up reaches wWinMain; the arguments come from the
// runtime's own argument vector, not from the command-line parameter.
#include "boost.hpp"
#include "platform.hpp"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t *text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1)
    return {};
  std::string result(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), n, nullptr, nullptr);
  result.resize(static_cast<size_t>(n - 1));
  return result;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i)
    args.push_back(narrow(__wargv[i]));
  auto platform = tirn::boost::makeBoostPlatform();
  return tirn::boost::runViewerBoost(args, *platform);
}
