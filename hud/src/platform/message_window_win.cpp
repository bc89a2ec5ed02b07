/*
 * Wraps a message-only window whose procedure forwards messages to a stored handler. The
 * constructor registers the class, creates the window under HWND_MESSAGE and stores this in
 * GWLP_USERDATA. proc reads that pointer back to find the handler. Messages that arrive before the
 * pointer is stored, or after the destructor clears it, get default processing.
 */
#include "platform/message_window_win.hpp"

#include "platform/win_util.hpp"

#include <tirn/error.hpp>

#include <string>

namespace tirnhud::win {

MessageWindow::MessageWindow(const wchar_t *className, const char *purpose, Handler handler)
    : mHandler(std::move(handler)) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &MessageWindow::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  // A second window of the class finds it registered already.
  RegisterClassW(&wc);
  mWindow = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!mWindow)
    throw tirn::Error(std::string("could not create the ") + purpose + ": " + lastErrorText());
  SetWindowLongPtrW(mWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindow::~MessageWindow() {
  // Cleared before DestroyWindow so messages sent during teardown go to default processing instead
  // of the handler of an object being destroyed.
  SetWindowLongPtrW(mWindow, GWLP_USERDATA, 0);
  DestroyWindow(mWindow);
}

LRESULT CALLBACK MessageWindow::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<MessageWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && self->mHandler) {
    try {
      if (auto answer = self->mHandler(window, message, wParam, lParam))
        return *answer;
    } catch (...) {
      // Nothing unwinds into the system's dispatch.
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace tirnhud::win
