/*
 * Implements the overlay's window operations for a GTK window holding a WebKit view, answering its
 * state queries (viewable, topmost, input focus, input shape, root rectangle) through X11 rather
 * than through GTK. Callers give geometry in physical pixels: GTK calls get it divided by the
 * window's integer scale factor, while X calls get it unchanged. show, hide, setPosition, setSize
 * and setPointerPassThrough sync the display afterwards, so a following X query sees the change.
 * X11Guard reads the window only through the WindowControl it was given and reports what it finds
 * as Windows style words.
 */
#include "shell/window_x11.hpp"

#include "guards/style_words.hpp"
#include "platform/x11.hpp"

#include <tirn/error.hpp>

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

namespace tirnhud {

// The display and XID are read once here, which is why the window must already be realized; they
// are not refreshed later.
X11Window::X11Window(GtkWidget *window, WebKitWebView *view)
    : mWindow(window), mView(view), mDisplay(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window))),
      mXid(GDK_WINDOW_XID(gtk_widget_get_window(window))) {}

void X11Window::scaleChanged() {
  if (mOnScale)
    mOnScale(scaleFactor());
}

NativeWindow X11Window::handle() const {
  return mXid;
}

void X11Window::show() {
  gtk_widget_show(mWindow);
  XRaiseWindow(mDisplay, mXid);
  gdk_display_sync(gdk_display_get_default());
}

void X11Window::hide() {
  gtk_widget_hide(mWindow);
  gdk_display_sync(gdk_display_get_default());
}

bool X11Window::isVisible() {
  return x11::isViewable(mDisplay, mXid);
}
bool X11Window::isAlwaysOnTop() {
  return x11::isTopmost(mDisplay, mXid);
}
bool X11Window::isFocused() {
  return x11::hasInputFocus(mDisplay, mXid);
}

void X11Window::setFocusable(bool focusable) {
  gtk_window_set_accept_focus(GTK_WINDOW(mWindow), focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(mWindow), focusable);
}

bool X11Window::focusable() {
  return gtk_window_get_accept_focus(GTK_WINDOW(mWindow));
}

void X11Window::setPointerPassThrough(bool passThrough) {
  if (passThrough) {
    // An empty input region lets every pointer event fall through; passing nullptr below restores
    // the default shape covering the whole window.
    cairo_region_t *empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(mWindow, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(mWindow, nullptr);
  }
  gdk_display_sync(gdk_display_get_default());
  // The result is read back from X after the sync, and a mismatch throws rather than leaving the
  // overlay believing a mode the window does not have.
  bool now = pointerPassThrough();
  if (now != passThrough)
    throw tirn::Error(passThrough ? "could not clear the window's input shape"
                                  : "could not restore the window's input shape");
}

bool X11Window::pointerPassThrough() {
  // Pass-through means zero input-shape rectangles, and the guard derives both TRANSPARENT and
  // LAYERED from this one test.
  return x11::inputShapeRectangles(mDisplay, mXid) == 0;
}

Rect X11Window::outerRect() {
  auto rect = x11::rootRect(mDisplay, mXid);
  return rect ? *rect : Rect{};
}

double X11Window::scaleFactor() {
  return gdk_window_get_scale_factor(gtk_widget_get_window(mWindow));
}

void X11Window::moveResize(const Rect &rect) {
  // Example at scale 2: rect {100, 50, 801, 600} gives GTK move(50, 25) and resize(400, 300),
  // because integer division drops the odd pixel, while XMoveResizeWindow gets the physical values
  // unchanged. The max(1, ...) keeps a width below the scale from becoming 0.
  int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
  // Keep GTK's own idea of the geometry in step, so a later show does not
  // put the old size back.
  gtk_window_move(GTK_WINDOW(mWindow), rect.x / scale, rect.y / scale);
  gtk_window_resize(GTK_WINDOW(mWindow), std::max<int>(1, rect.width / scale),
                    std::max<int>(1, rect.height / scale));
  // A nonzero code from the trap, raised by the X call between, becomes a tirn::Error.
  x11::ErrorTrap trap(mDisplay);
  XMoveResizeWindow(mDisplay, mXid, rect.x, rect.y, rect.width, rect.height);
  if (int code = trap.error())
    throw tirn::Error("XMoveResizeWindow failed (X error " + std::to_string(code) + ")");
}

void X11Window::setPosition(std::int32_t x, std::int32_t y) {
  int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
  gtk_window_move(GTK_WINDOW(mWindow), x / scale, y / scale);
  gdk_display_sync(gdk_display_get_default());
}

void X11Window::setSize(std::uint32_t width, std::uint32_t height) {
  int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
  gtk_window_resize(GTK_WINDOW(mWindow), std::max<int>(1, width / scale),
                    std::max<int>(1, height / scale));
  gdk_display_sync(gdk_display_get_default());
}

std::pair<int, int> X11Window::refitWebview() {
  int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
  Rect outer = outerRect();
  // The view is given the outer size in logical units. This is skipped when outerRect failed and
  // returned an empty Rect. The answer scales back up, so an outer width of 1917 at scale 2
  // allocates 958 and reports 1916.
  GtkAllocation alloc{0, 0, static_cast<int>(outer.width) / scale,
                      static_cast<int>(outer.height) / scale};
  if (alloc.width > 0 && alloc.height > 0)
    gtk_widget_size_allocate(GTK_WIDGET(mView), &alloc);
  gtk_widget_queue_resize(GTK_WIDGET(mView));
  return {gtk_widget_get_allocated_width(GTK_WIDGET(mView)) * scale,
          gtk_widget_get_allocated_height(GTK_WIDGET(mView)) * scale};
}

void X11Window::focus() {
  // X refuses input focus to a window that is not viewable, so that case throws a readable message
  // first.
  if (!x11::isViewable(mDisplay, mXid))
    throw tirn::Error("the HUD window is not shown, so it cannot take the focus");
  x11::ErrorTrap trap(mDisplay);
  XRaiseWindow(mDisplay, mXid);
  XSetInputFocus(mDisplay, mXid, RevertToPointerRoot, CurrentTime);
  if (int code = trap.error())
    throw tirn::Error("XSetInputFocus failed (X error " + std::to_string(code) + ")");
  // Once X has given the window the focus, GTK moves it into the web view so the page receives
  // keys.
  gtk_widget_grab_focus(GTK_WIDGET(mView));
}

void X11Window::raiseToTop() {
  x11::ErrorTrap trap(mDisplay);
  XRaiseWindow(mDisplay, mXid);
  if (int code = trap.error())
    throw tirn::Error("XRaiseWindow failed (X error " + std::to_string(code) + ")");
}

bool X11Window::takeForeground() {
  // An unmanaged window is never activated by the window manager: it takes
  // the input focus itself.
  try {
    // Any failure in focus() becomes false, matching the interface's answer for a refused request.
    focus();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

void X11Window::setScaleChangedHandler(std::function<void(double)> handler) {
  mOnScale = std::move(handler);
}

// ---------------------------------------------------------------- guards

using namespace style_bits;

std::uint32_t X11Guard::exStyle(bool &visible) {
  visible = mWindow.isVisible();
  // TOOLWINDOW is always reported because an unmanaged window never appears on a task bar.
  std::uint32_t ex = kExToolWindow;
  // A hidden window is raised again by every show.
  if (!visible || mWindow.isAlwaysOnTop())
    ex |= kExTopmost;
  if (!mWindow.focusable())
    ex |= kExNoActivate;
  if (mWindow.pointerPassThrough())
    ex |= kExTransparent | kExLayered;
  return ex;
}

StyleReport X11Guard::describe(bool clickThrough) {
  bool visible = false;
  const std::uint32_t ex = exStyle(visible);
  // The style word is POPUP, plus VISIBLE only while the window is viewable. checkExStyle then
  // judges the derived ex word against the click-through mode asked for.
  return StyleReport{formatExStyleWord(ex), formatStyleWord(kPopup | (visible ? kVisible : 0)),
                     checkExStyle(ex, clickThrough)};
}

void X11Guard::applyFramelessStyle() {
  if (!mWindow.isVisible())
    return; // stacking only matters while shown
  try {
    mWindow.raiseToTop();
  } catch (const std::exception &e) {
    if (mLog)
      mLog(Severity::Warn, std::string("could not re-assert topmost: ") + e.what());
  }
}

void X11Guard::transitionLog(std::string_view cause, bool clickThrough, bool panel,
                             std::uint64_t generation) {
  if (!mLog)
    return;
  bool visible = false;
  const std::uint32_t ex = exStyle(visible);
  // Each transition logs one line with the freshly sampled X state beside the requested
  // click-through, so the two can be compared.
  const std::string check = describeCheck(checkExStyle(ex, clickThrough));
  mLog(Severity::Info,
       "transition " + std::string(cause) + ": visible=" + (visible ? "true" : "false") +
           " clickThrough=" + (clickThrough ? "true" : "false") +
           " panel=" + (panel ? "true" : "false") +
           " style=" + formatStyleWord(kPopup | (visible ? kVisible : 0)) +
           " exStyle=" + formatExStyleWord(ex) + " check=" + check + " winRect=" +
           describeRect(mWindow.outerRect()) + " generation=" + std::to_string(generation));
}

} // namespace tirnhud
