// The HUD's Win32 top-level window: one layered, topmost tool window without a
// taskbar button and without a redirection bitmap (its content is the
// webview's DirectComposition visuals, blended with their own alpha), made
// click-through with WS_EX_TRANSPARENT/WS_EX_LAYERED and
// kept from activation with WS_EX_NOACTIVATE, placed in physical pixels
// (the process is per-monitor DPI aware). It implements the overlay's
// WindowControl hooks and carries the window guards (not installed until the
// overlay's set-up asks); the window shell puts its webview inside.
//
// Threading: made, used and destroyed on the UI thread (the thread that owns
// the window), like every WindowControl.
#pragma once

#include "guards/guards_win.hpp"
#include "shell/window.hpp"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tirnhud {

class Win32Window : public WindowControl {
public:
  // Messages the window shell handles itself (sizing its webview, its own
  // timers); answering a value ends the message there.
  using MessageHook = std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)>;

  // Creates the window hidden, `width` x `height` logical pixels scaled to the
  // primary monitor's DPI. Throws tirn::Error.
  Win32Window(const std::string &title, int width, int height);
  ~Win32Window() override;
  Win32Window(const Win32Window &) = delete;
  Win32Window &operator=(const Win32Window &) = delete;

  HWND hwnd() const { return mWindow; }
  void setMessageHook(MessageHook hook) { mHook = std::move(hook); }
  // Makes the webview fill the client area; answers its size (refitWebview).
  void setContentFitter(std::function<std::pair<int, int>()> fitter) {
    mFitter = std::move(fitter);
  }

  // Hands the keyboard focus on to the content once the window has it (the
  // webview takes it inside the window, as a click into the page would);
  // throws tirn::Error when the content refuses it.
  void setContentFocuser(std::function<void()> focuser) { mFocuser = std::move(focuser); }

  // Turns on per-monitor DPI awareness for the process (before any window).
  static void makeProcessDpiAware();

  NativeWindow handle() const override;
  WindowGuard &guard() override { return *mGuards; }
  void show() override;
  void hide() override;
  bool isVisible() override;
  bool isAlwaysOnTop() override;
  bool isFocused() override;
  void setFocusable(bool focusable) override;
  bool focusable() override;
  void setPointerPassThrough(bool passThrough) override;
  bool pointerPassThrough() override;
  Rect outerRect() override;
  double scaleFactor() override;
  void moveResize(const Rect &rect) override;
  void setPosition(std::int32_t x, std::int32_t y) override;
  void setSize(std::uint32_t width, std::uint32_t height) override;
  std::pair<int, int> refitWebview() override;
  bool takeForeground() override;
  void focus() override;
  void raiseToTop() override;
  void setScaleChangedHandler(std::function<void(double)> handler) override;

private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void setExStyleBits(std::uint32_t bits, bool on);
  void checkAlive() const;

  HWND mWindow = nullptr;                       // UI thread
  MessageHook mHook;                            // UI thread
  std::function<std::pair<int, int>()> mFitter; // UI thread
  std::function<void()> mFocuser;               // UI thread
  std::function<void(double)> mScaleChanged;    // UI thread
  std::unique_ptr<WindowGuards> mGuards;        // UI thread; made with the window, outlives it
};

} // namespace tirnhud
