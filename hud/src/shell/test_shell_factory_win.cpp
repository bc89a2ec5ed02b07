// createShell() of the test build of tirnhud (tirnhud-testshell.exe): the
// test shell instead of WebView2, with page commands read from standard
// input, so a test drives the whole host without a browser.
#include "shell/test_shell_win.hpp"

namespace tirnhud {

std::unique_ptr<Shell> createShell() {
  Win32Window::makeProcessDpiAware();
  auto shell = std::make_unique<TestShellWin>();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Only a pipe a test holds: a console or nothing would never end.
  if (input && input != INVALID_HANDLE_VALUE && GetFileType(input) == FILE_TYPE_PIPE)
    shell->readCommandsFrom(input);
  return shell;
}

} // namespace tirnhud
