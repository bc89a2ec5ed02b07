// A stand-in game for the attach tests under Wine: one borderless top-level
// window over a share of the primary monitor's work area, in a process of
// its own, that asks for the foreground.
//
//   attach_game_win.exe TITLE PERCENT
//
// PERCENT is the share of the work area's height the window covers (its
// width is the work area's). Ends on WM_CLOSE, or after a minute at most.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t *title = argc > 1 ? argv[1] : L"attach test game";
  const int percent = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 100;

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = L"TirnAttachTestGame";
  RegisterClassW(&windowClass);

  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  const RECT &work = info.rcWork;
  const int width = work.right - work.left;
  const int height = (work.bottom - work.top) * percent / 100;
  HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, title, WS_POPUP | WS_VISIBLE, work.left,
                      work.top, width, height, nullptr, nullptr, instance, nullptr);
  if (!window)
    return 1;
  SetForegroundWindow(window);
  SetTimer(window, 1, 60000, [](HWND w, UINT, UINT_PTR, DWORD) { DestroyWindow(w); });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  LocalFree(argv);
  return 0;
}
