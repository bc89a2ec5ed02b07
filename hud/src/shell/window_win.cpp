#include "shell/window_win.hpp"

#include "guards/style_words.hpp"
#include "platform/win_util.hpp"

#include <tirn/error.hpp>

#include <shellscalingapi.h>

#include <cmath>

namespace tirnhud {

using namespace style_bits;

namespace {

constexpr wchar_t kClassName[] = L"tirnHUD.overlay";
constexpr double kBaseDpi = 96.0;
// The window's own opacity: whole; the page's pixels carry their own alpha.
constexpr BYTE kOpaque = 255;

Rect toRect(const RECT &r) {
  return Rect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
              static_cast<std::uint32_t>(std::max<LONG>(r.right - r.left, 0)),
              static_cast<std::uint32_t>(std::max<LONG>(r.bottom - r.top, 0))};
}

std::optional<int> monitorDpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
    return static_cast<int>(x);
  return std::nullopt;
}

void registerClass(WNDPROC proc) {
  static const bool registered = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr; // nothing is painted by GDI: the visuals are the content
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered)
    throw tirn::Error("could not register the HUD window class: " + win::lastErrorText());
}

} // namespace

void Win32Window::makeProcessDpiAware() {
  // Physical pixels everywhere: without this, positions would be scaled by
  // the system on high-DPI monitors.
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
}

Win32Window::Win32Window(const std::string &title, int width, int height) {
  registerClass(&Win32Window::windowProc);
  POINT origin{0, 0};
  auto dpi = monitorDpi(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY)).value_or(96);
  const int w = std::max(1, static_cast<int>(std::lround(width * dpi / kBaseDpi)));
  const int h = std::max(1, static_cast<int>(std::lround(height * dpi / kBaseDpi)));
  // Per-pixel transparency: the webview draws through DirectComposition
  // (visual hosting, see shell/webview2/visual_host.hpp) into a window
  // without a redirection bitmap, so the desktop composes the page's own
  // alpha over the game: a half-transparent widget background or the
  // anti-aliased edge of a letter blends with the game, and what the page
  // leaves transparent shows the game untouched. A colour key cannot do
  // this: it keys the parent's GDI surface, which the webview's
  // DirectComposition output never passes through (the HUD could show as a
  // dark rectangle), and half-transparent pixels would blend with the key
  // colour instead of the game.
  //
  // The window stays layered (with whole opacity) because click-through is
  // WS_EX_TRANSPARENT together with WS_EX_LAYERED: without the layered bit,
  // WS_EX_TRANSPARENT alone does not let clicks fall through to another
  // program's window. The click-through styles and their order are the
  // overlay's, unchanged.
  HWND created = CreateWindowExW(
      kExToolWindow | kExTopmost | kExLayered | kExNoActivate | WS_EX_NOREDIRECTIONBITMAP,
      kClassName, win::widen(title).c_str(), WS_POPUP | WS_CLIPCHILDREN, CW_USEDEFAULT,
      CW_USEDEFAULT, w, h, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!created)
    throw tirn::Error("CreateWindowExW failed: " + win::lastErrorText());
  SetLayeredWindowAttributes(mWindow, 0, kOpaque, LWA_ALPHA);
  mGuards = std::make_unique<WindowGuards>(mWindow);
}

Win32Window::~Win32Window() {
  // The window goes first: its WM_NCDESTROY takes the guards' subclass off
  // before the guards themselves go.
  if (mWindow) {
    SetWindowLongPtrW(mWindow, GWLP_USERDATA, 0);
    DestroyWindow(mWindow);
  }
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto *self =
        static_cast<Win32Window *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
    self->mWindow = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self)
    return DefWindowProcW(window, message, wParam, lParam);
  try {
    return self->onMessage(message, wParam, lParam);
  } catch (...) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT Win32Window::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (mHook)
    if (auto answer = mHook(message, wParam, lParam))
      return *answer;
  switch (message) {
  case WM_DPICHANGED: {
    // Take the size the system suggests for the new monitor, then let the
    // overlay re-check the bounds it asked for.
    const auto *suggested = reinterpret_cast<const RECT *>(lParam);
    SetWindowPos(mWindow, nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (mScaleChanged)
      mScaleChanged(LOWORD(wParam) / kBaseDpi);
    return 0;
  }
  case WM_MOUSEACTIVATE:
    // A click on the pane must not activate it unless the panel made it
    // focusable.
    if (!focusable())
      return MA_NOACTIVATE;
    break;
  case WM_NCDESTROY:
    SetWindowLongPtrW(mWindow, GWLP_USERDATA, 0);
    mWindow = nullptr;
    break;
  default:
    break;
  }
  return DefWindowProcW(mWindow, message, wParam, lParam);
}

void Win32Window::checkAlive() const {
  if (!mWindow || !IsWindow(mWindow))
    throw tirn::Error("the HUD window no longer exists");
}

void Win32Window::setExStyleBits(std::uint32_t bits, bool on) {
  checkAlive();
  auto ex = static_cast<std::uint32_t>(GetWindowLongPtrW(mWindow, GWL_EXSTYLE));
  auto wanted = on ? (ex | bits) : (ex & ~bits);
  if (wanted == ex)
    return;
  SetLastError(0);
  if (!SetWindowLongPtrW(mWindow, GWL_EXSTYLE, static_cast<LONG_PTR>(wanted)) &&
      GetLastError() != 0)
    throw tirn::Error("SetWindowLongPtrW(GWL_EXSTYLE) failed: " + win::lastErrorText());
  if ((wanted & kExLayered) && !(ex & kExLayered))
    SetLayeredWindowAttributes(mWindow, 0, kOpaque, LWA_ALPHA);
}

NativeWindow Win32Window::handle() const {
  return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(mWindow));
}

void Win32Window::show() {
  checkAlive();
  ShowWindow(mWindow, SW_SHOWNOACTIVATE);
}

void Win32Window::hide() {
  checkAlive();
  ShowWindow(mWindow, SW_HIDE);
}

bool Win32Window::isVisible() {
  return mWindow && IsWindowVisible(mWindow);
}

bool Win32Window::isAlwaysOnTop() {
  return mWindow && (GetWindowLongPtrW(mWindow, GWL_EXSTYLE) & kExTopmost);
}

bool Win32Window::isFocused() {
  if (!mWindow)
    return false;
  // The keyboard focus is normally inside the webview, a child window.
  HWND focus = GetFocus();
  return GetForegroundWindow() == mWindow || focus == mWindow || (focus && IsChild(mWindow, focus));
}

void Win32Window::setFocusable(bool on) {
  setExStyleBits(kExNoActivate, !on);
}

bool Win32Window::focusable() {
  return mWindow && !(GetWindowLongPtrW(mWindow, GWL_EXSTYLE) & kExNoActivate);
}

void Win32Window::setPointerPassThrough(bool on) {
  // The pane stays layered when it takes the pointer: the layered bit is
  // part of how the window is made (at whole opacity it changes nothing on
  // screen), and WS_EX_TRANSPARENT alone decides where the pointer goes.
  if (on)
    setExStyleBits(kExTransparent | kExLayered, true);
  else
    setExStyleBits(kExTransparent, false);
}

bool Win32Window::pointerPassThrough() {
  return mWindow && (GetWindowLongPtrW(mWindow, GWL_EXSTYLE) & (kExTransparent | kExLayered)) ==
                        (kExTransparent | kExLayered);
}

Rect Win32Window::outerRect() {
  RECT r{};
  if (!mWindow || !GetWindowRect(mWindow, &r))
    return Rect{};
  return toRect(r);
}

double Win32Window::scaleFactor() {
  UINT dpi = mWindow ? GetDpiForWindow(mWindow) : 0;
  return dpi > 0 ? dpi / kBaseDpi : 1.0;
}

void Win32Window::moveResize(const Rect &rect) {
  checkAlive();
  if (!SetWindowPos(mWindow, nullptr, rect.x, rect.y, static_cast<int>(rect.width),
                    static_cast<int>(rect.height), SWP_NOACTIVATE | SWP_NOZORDER))
    throw tirn::Error("SetWindowPos failed: " + win::lastErrorText());
}

void Win32Window::setPosition(std::int32_t x, std::int32_t y) {
  checkAlive();
  if (!SetWindowPos(mWindow, nullptr, x, y, 0, 0, SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE))
    throw tirn::Error("could not move the window: " + win::lastErrorText());
}

void Win32Window::setSize(std::uint32_t width, std::uint32_t height) {
  checkAlive();
  if (!SetWindowPos(mWindow, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height),
                    SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE))
    throw tirn::Error("could not resize the window: " + win::lastErrorText());
}

std::pair<int, int> Win32Window::refitWebview() {
  checkAlive();
  if (mFitter)
    return mFitter();
  RECT client{};
  GetClientRect(mWindow, &client);
  return {client.right - client.left, client.bottom - client.top};
}

bool Win32Window::takeForeground() {
  return mWindow && SetForegroundWindow(mWindow) != FALSE;
}

void Win32Window::focus() {
  checkAlive();
  SetFocus(mWindow);
  if (GetFocus() != mWindow)
    throw tirn::Error("the window did not take the keyboard focus: " + win::lastErrorText());
  // The page gets the keys (Escape, typing in the composer) only once the
  // focus is inside the webview.
  if (mFocuser)
    mFocuser();
}

void Win32Window::raiseToTop() {
  checkAlive();
  if (!SetWindowPos(mWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
    throw tirn::Error("SetWindowPos(HWND_TOPMOST) failed: " + win::lastErrorText());
}

void Win32Window::setScaleChangedHandler(std::function<void(double)> handler) {
  mScaleChanged = std::move(handler);
}

} // namespace tirnhud
