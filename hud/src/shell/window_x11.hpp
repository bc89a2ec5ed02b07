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

class X11Window final : public WindowControl {
public:
  // `window` is realized and holds `view`; both outlive this object.
  X11Window(GtkWidget *window, WebKitWebView *view);

  // The toolkit reported a new scale factor.
  void scaleChanged();

  NativeWindow handle() const override;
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
  void focus() override;
  void raiseToTop() override;
  std::vector<ShellMonitor> monitors() override;
  std::vector<SystemMonitor> systemMonitors() override;
  std::optional<NativeWindow> foregroundWindow() override;
  bool activateWindow(NativeWindow window) override;
  bool windowExists(NativeWindow window) override;
  void setScaleChangedHandler(std::function<void(double)> handler) override;

private:
  GtkWidget *mWindow;
  WebKitWebView *mView;
  Display *mDisplay;
  Window mXid;
  std::function<void(double)> mOnScale;
};

} // namespace tirnhud
