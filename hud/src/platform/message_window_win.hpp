// A hidden message-only window of the calling thread: the place where that
// thread receives posted work, timers and WM_HOTKEY. Messages go to one
// handler; what it does not answer gets the default processing.
//
// Threading: made, used and destroyed on the thread that owns the window.
// PostMessageW to hwnd() is fine from any thread.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace tirnhud::win {

class MessageWindow {
public:
  // Answering a value ends the message there; nullopt passes it on. The
  // handler must not throw (a throw is swallowed and the message passed on).
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  // `className` names the window class (registered once per process);
  // `purpose` completes the error text. Throws tirn::Error.
  MessageWindow(const wchar_t *className, const char *purpose, Handler handler);
  ~MessageWindow();
  MessageWindow(const MessageWindow &) = delete;
  MessageWindow &operator=(const MessageWindow &) = delete;

  HWND hwnd() const { return mWindow; }

private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  Handler mHandler;       // owning thread
  HWND mWindow = nullptr; // owning thread
};

} // namespace tirnhud::win
