// The HUD's GTK window as the overlay sees it: its state and geometry read
// and changed through X11 directly, where the toolkit's own view lags behind
// the window system. UI thread only.
#pragma once

#include "shell/window.hpp"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace tirnhud {

// The X11 window's guards. There is nothing to guard: the window is an
// unmanaged (override-redirect) one, so no window manager rewrites what the
// shell set, and no off switch is read. The style words report the
// equivalent X state in the Windows style vocabulary the page and tirnApp
// read:
//   TOPMOST      no viewable window is stacked above it
//   NOACTIVATE   it does not accept the input focus
//   TRANSPARENT  its input shape is empty (pointer input falls through)
//   LAYERED      the same, as the pair is set and cleared together
//   TOOLWINDOW   never on a task bar (always so for an unmanaged window)
//   VISIBLE, POPUP in the style word
class X11Guard final : public WindowGuard {
public:
  explicit X11Guard(WindowControl &window) : mWindow(window) {}
  void install(LogFn log) override { mLog = std::move(log); }
  StyleReport describe(bool clickThrough) override;
  // Re-raises the shown window; failures are warnings.
  void applyFramelessStyle() override;
  void transitionLog(std::string_view cause, bool clickThrough, bool panel,
                     std::uint64_t generation) override;

private:
  std::uint32_t exStyle(bool &visible);

  WindowControl &mWindow;
  LogFn mLog;
};

class X11Window final : public WindowControl {
public:
  // `window` is realized and holds `view`; both outlive this object.
  X11Window(GtkWidget *window, WebKitWebView *view);

  // The toolkit reported a new scale factor.
  void scaleChanged();

  NativeWindow handle() const override;
  WindowGuard &guard() override { return mGuard; }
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
  GtkWidget *mWindow;
  WebKitWebView *mView;
  Display *mDisplay;
  Window mXid;
  std::function<void(double)> mOnScale;
  X11Guard mGuard{*this};
};

} // namespace tirnhud
