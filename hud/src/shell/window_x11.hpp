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

  TIRNHUD_WINDOW_CONTROL_OVERRIDES;

private:
  GtkWidget *mWindow;
  WebKitWebView *mView;
  Display *mDisplay;
  Window mXid;
  std::function<void(double)> mOnScale;
};

} // namespace tirnhud
