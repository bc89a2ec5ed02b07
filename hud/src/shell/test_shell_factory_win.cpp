// createShell() of the test build of tirnhud (tirnhud-testshell.exe): the
// test shell instead of WebView2, with page commands read from standard
// input, so a test drives the whole host without a browser.
#include "guards/guards_win.hpp"
#include "shell/test_shell_win.hpp"

#include <cstdlib>

namespace tirnhud {

namespace {

BOOL WINAPI refuseSubclass(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

} // namespace

std::unique_ptr<Shell> createShell() {
  // A test asks for a window whose subclass cannot be set, to see start-up
  // refuse to run without the window guard.
  if (const char *refuse = std::getenv("TIRNHUD_TESTSHELL_REFUSE_SUBCLASS"); refuse && *refuse)
    replaceSubclassInstaller(&refuseSubclass);
  Win32Window::makeProcessDpiAware();
  auto shell = std::make_unique<TestShellWin>();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Only a pipe a test holds: a console or nothing would never end.
  if (input && input != INVALID_HANDLE_VALUE && GetFileType(input) == FILE_TYPE_PIPE)
    shell->readCommandsFrom(input);
  return shell;
}

} // namespace tirnhud
