// GUI-subsystem entry: no console window ever appears. The C runtime's
// wide-character start-up reaches wWinMain; the arguments come from the
// runtime's own argument vector, not from the command-line parameter.
#include "boost.hpp"
#include "platform.hpp"

#include <tirn/win/text.hpp>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i)
    args.push_back(tirn::win::narrow(__wargv[i]));
  auto platform = tirn::boost::makeBoostPlatform();
  return tirn::boost::runViewerBoost(args, *platform);
}
