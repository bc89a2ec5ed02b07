// The kit's own test window: a top-level window on a thread of its own
// (with its message loop), filled with a known colour and, when asked, a
// moving pattern (a bar that crosses it once a second). It counts the
// clicks that reach it, so a check can tell whether a click fell through a
// window above it. Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tirn::check {

class TestWindow {
public:
  struct Options {
    std::wstring title;
    RECT frame{100, 100, 900, 700}; // outer bounds, screen pixels
    COLORREF colour = RGB(200, 30, 180);
    bool movingBar = false;
    // A borderless window over the primary monitor's whole work area, as a
    // borderless game sits (the HUD attaches only to such windows).
    bool coverWorkArea = false;
  };

  // Opens the window and waits until it is shown; throws tirn::Error when
  // it cannot be created.
  explicit TestWindow(Options options);
  ~TestWindow();
  TestWindow(const TestWindow &) = delete;
  TestWindow &operator=(const TestWindow &) = delete;

  HWND hwnd() const { return mHwnd; }
  // Brings it to the foreground, as a game the user switches to.
  bool activate() const;
  // Left-button presses it has received.
  int clicks() const { return mClicks.load(); }
  // Its client area in screen pixels.
  RECT clientOnScreen() const;

private:
  static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
  void threadMain();
  void paint(HDC dc);

  Options mOptions;
  HWND mHwnd = nullptr; // set by the window thread before `mReady`
  std::atomic<bool> mReady{false};
  std::atomic<bool> mFailed{false};
  std::atomic<int> mClicks{0}; // written by the window thread
  std::thread mThread;
};

} // namespace tirn::check
