/*
 * Runs a window on a thread of its own: threadMain creates it with `this` as its creation
 * parameter, stores mHwnd, sets mReady and pumps messages until WM_DESTROY posts quit. windowProc
 * finds the object again through GWLP_USERDATA, stored at WM_NCCREATE, so it can paint, count left
 * clicks and repaint on each timer tick. Other threads end the window by posting WM_CLOSE and
 * joining the thread.
 */
#include "test_window.hpp"

#include <tirn/error.hpp>
#include <tirn/win/text.hpp>

#include <chrono>

namespace tirn::check {
namespace {

constexpr wchar_t kClassName[] = L"TirnCheckTestWindow";
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kAnimationMs = 33; // about 30 pictures a second
constexpr COLORREF kBarColour = RGB(250, 250, 250);

} // namespace

TestWindow::TestWindow(Options options) : mOptions(std::move(options)) {
  mThread = std::thread([this] { threadMain(); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms, for at most 10 seconds, until the thread reports either a window or a
  // failure.
  while (!mReady && !mFailed && std::chrono::steady_clock::now() < limit)
    Sleep(10);
  // On failure the thread has already returned. On a timeout with a window, WM_CLOSE ends its
  // message loop so that join can return.
  if (!mReady) {
    if (mThread.joinable()) {
      if (mHwnd)
        PostMessageW(mHwnd, WM_CLOSE, 0, 0);
      mThread.join();
    }
    throw tirn::Error("could not open the kit's test window");
  }
}

// WM_CLOSE reaches DefWindowProcW, which destroys the window. WM_DESTROY then posts quit,
// GetMessageW answers 0 and the thread ends.
TestWindow::~TestWindow() {
  if (mHwnd)
    PostMessageW(mHwnd, WM_CLOSE, 0, 0);
  if (mThread.joinable())
    mThread.join();
}

bool TestWindow::activate() const {
  ShowWindow(mHwnd, SW_SHOWNORMAL);
  BringWindowToTop(mHwnd);
  // Only SetForegroundWindow's answer is returned, because Windows may refuse to change the
  // foreground window.
  return SetForegroundWindow(mHwnd) != FALSE;
}

RECT TestWindow::clientOnScreen() const {
  RECT client{};
  GetClientRect(mHwnd, &client);
  // GetClientRect gives a rectangle at 0,0. Mapping its two corners as POINTs to the desktop
  // (nullptr) turns them into screen pixels.
  MapWindowPoints(mHwnd, nullptr, reinterpret_cast<POINT *>(&client), 2);
  return client;
}

void TestWindow::threadMain() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TestWindow::windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc); // a second window finds the class registered
  DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  if (mOptions.coverWorkArea) {
    // The frame is replaced by the work area and the border is dropped, so the client area fills
    // the work area.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &mOptions.frame, 0);
    style = WS_POPUP | WS_VISIBLE;
  }
  const RECT &f = mOptions.frame;
  HWND hwnd =
      CreateWindowExW(0, kClassName, mOptions.title.c_str(), style, f.left, f.top, f.right - f.left,
                      f.bottom - f.top, nullptr, nullptr, wc.hInstance, this);
  if (!hwnd) {
    mFailed = true;
    return;
  }
  // mHwnd is written before the atomic store to mReady, so a thread that sees mReady also sees the
  // handle.
  mHwnd = hwnd;
  if (mOptions.movingBar)
    SetTimer(hwnd, kAnimationTimer, kAnimationMs, nullptr);
  UpdateWindow(hwnd);
  mReady = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TestWindow::paint(HDC dc) {
  RECT client{};
  GetClientRect(mHwnd, &client);
  HBRUSH fill = CreateSolidBrush(mOptions.colour);
  FillRect(dc, &client, fill);
  DeleteObject(fill);
  if (mOptions.movingBar) {
    // One sweep a second: a picture that changes every frame.
    const int width = client.right / 8;
    const ULONGLONG ms = GetTickCount64() % 1000;
    RECT bar{static_cast<LONG>((client.right - width) * ms / 1000), 0, 0, client.bottom};
    bar.right = bar.left + width;
    HBRUSH brush = CreateSolidBrush(kBarColour);
    FillRect(dc, &bar, brush);
    DeleteObject(brush);
  }
}

LRESULT CALLBACK TestWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // self is null for the messages that come before WM_NCCREATE stores the pointer, hence the
  // checks below.
  auto *self = reinterpret_cast<TestWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
  case WM_NCCREATE: {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    break;
  }
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (self)
      self->paint(dc);
    EndPaint(hwnd, &ps);
    return 0;
  }
  case WM_ERASEBKGND:
    // The background is never erased here, because paint covers the whole client area itself.
    return 1;
  case WM_TIMER:
    InvalidateRect(hwnd, nullptr, FALSE);
    return 0;
  case WM_LBUTTONDOWN:
    if (self)
      ++self->mClicks;
    return 0;
  case WM_DESTROY:
    PostQuitMessage(0);
    return 0;
  default:
    break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace tirn::check
