// The native window behind the HUD, as the overlay sees it: the window's own
// operations, which each platform's shell implements (window_x11.cpp under
// GTK on Linux, window_win.cpp on Windows), and the guards it carries. What
// lies around the window (monitors, the foreground, other programs' windows)
// is the desktop's: platform/desktop.hpp.
//
// Threading: every member is called on the UI thread only; failures throw
// tirn::Error with a text meant for the page.
#pragma once

#include "guards/window_guard.hpp"
#include "shell/types.hpp"

#include <cstdint>
#include <functional>
#include <utility>

namespace tirnhud {

class WindowControl {
public:
  virtual ~WindowControl() = default;

  virtual NativeWindow handle() const = 0;

  // The guards of this window. The overlay installs them as the first step
  // of its window set-up, before anything else touches the window's styles.
  virtual WindowGuard &guard() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Queries: a failed query answers false / an empty value.
  virtual bool isVisible() = 0;
  virtual bool isAlwaysOnTop() = 0;
  virtual bool isFocused() = 0;

  // Whether the window may be activated / take keyboard focus.
  virtual void setFocusable(bool focusable) = 0;
  virtual bool focusable() = 0;
  // Whether pointer input falls through the window to what lies below.
  virtual void setPointerPassThrough(bool passThrough) = 0;
  virtual bool pointerPassThrough() = 0;

  // Outer rectangle in physical pixels.
  virtual Rect outerRect() = 0;
  virtual double scaleFactor() = 0;
  // Moves and resizes through the window system directly, without
  // activating or restacking the window.
  virtual void moveResize(const Rect &rect) = 0;
  // The toolkit's own position and size calls (fallback for moveResize).
  virtual void setPosition(std::int32_t x, std::int32_t y) = 0;
  virtual void setSize(std::uint32_t width, std::uint32_t height) = 0;
  // Makes the webview fill the client area again; answers its new size.
  virtual std::pair<int, int> refitWebview() = 0;

  // Asks for this window to become the foreground window; false when
  // refused.
  virtual bool takeForeground() = 0;
  // Gives the window (and inside it the webview) the keyboard focus.
  virtual void focus() = 0;
  // Keeps the window above every other (re-asserted after transitions).
  virtual void raiseToTop() = 0;

  // Called on the UI thread with the new scale factor when it changes.
  virtual void setScaleChangedHandler(std::function<void(double)> handler) = 0;
};

} // namespace tirnhud
