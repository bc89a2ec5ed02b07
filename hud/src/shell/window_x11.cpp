#include "shell/window_x11.hpp"

#include "platform/x11.hpp"

#include <tirn/error.hpp>

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

namespace tirnhud {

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
    cairo_region_t *empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(mWindow, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(mWindow, nullptr);
  }
  gdk_display_sync(gdk_display_get_default());
  bool now = pointerPassThrough();
  if (now != passThrough)
    throw tirn::Error(passThrough ? "could not clear the window's input shape"
                                  : "could not restore the window's input shape");
}

bool X11Window::pointerPassThrough() {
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
  int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
  // Keep GTK's own idea of the geometry in step, so a later show does not
  // put the old size back.
  gtk_window_move(GTK_WINDOW(mWindow), rect.x / scale, rect.y / scale);
  gtk_window_resize(GTK_WINDOW(mWindow), std::max<int>(1, rect.width / scale),
                    std::max<int>(1, rect.height / scale));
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
  GtkAllocation alloc{0, 0, static_cast<int>(outer.width) / scale,
                      static_cast<int>(outer.height) / scale};
  if (alloc.width > 0 && alloc.height > 0)
    gtk_widget_size_allocate(GTK_WIDGET(mView), &alloc);
  gtk_widget_queue_resize(GTK_WIDGET(mView));
  return {gtk_widget_get_allocated_width(GTK_WIDGET(mView)) * scale,
          gtk_widget_get_allocated_height(GTK_WIDGET(mView)) * scale};
}

void X11Window::focus() {
  if (!x11::isViewable(mDisplay, mXid))
    throw tirn::Error("the HUD window is not shown, so it cannot take the focus");
  x11::ErrorTrap trap(mDisplay);
  XRaiseWindow(mDisplay, mXid);
  XSetInputFocus(mDisplay, mXid, RevertToPointerRoot, CurrentTime);
  if (int code = trap.error())
    throw tirn::Error("XSetInputFocus failed (X error " + std::to_string(code) + ")");
  gtk_widget_grab_focus(GTK_WIDGET(mView));
}

void X11Window::raiseToTop() {
  x11::ErrorTrap trap(mDisplay);
  XRaiseWindow(mDisplay, mXid);
  if (int code = trap.error())
    throw tirn::Error("XRaiseWindow failed (X error " + std::to_string(code) + ")");
}

std::vector<ShellMonitor> X11Window::monitors() {
  GdkDisplay *display = gdk_display_get_default();
  int count = gdk_display_get_n_monitors(display);
  auto system = systemMonitors();
  std::vector<ShellMonitor> out;
  for (int i = 0; i < count; ++i) {
    GdkMonitor *monitor = gdk_display_get_monitor(display, i);
    if (!monitor)
      throw tirn::Error("monitor " + std::to_string(i) + " disappeared while listing");
    GdkRectangle geo;
    gdk_monitor_get_geometry(monitor, &geo);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    ShellMonitor m;
    m.scaleFactor = scale;
    m.rect = Rect{geo.x * scale, geo.y * scale, static_cast<std::uint32_t>(geo.width * scale),
                  static_cast<std::uint32_t>(geo.height * scale)};
    for (const auto &s : system)
      if (s.bounds == m.rect)
        m.name = s.name;
    if (!m.name)
      if (const char *model = gdk_monitor_get_model(monitor))
        m.name = std::string(model);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<SystemMonitor> X11Window::systemMonitors() {
  return x11::monitors(mDisplay, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
}

std::optional<NativeWindow> X11Window::foregroundWindow() {
  auto w = x11::activeWindow(mDisplay);
  if (!w)
    return std::nullopt;
  return static_cast<NativeWindow>(*w);
}

bool X11Window::activateWindow(NativeWindow window) {
  if (window == mXid) {
    try {
      focus();
      return true;
    } catch (const std::exception &) {
      return false;
    }
  }
  return x11::requestActivate(mDisplay, static_cast<Window>(window), mXid);
}

bool X11Window::windowExists(NativeWindow window) {
  return x11::windowExists(mDisplay, static_cast<Window>(window));
}

void X11Window::setScaleChangedHandler(std::function<void(double)> handler) {
  mOnScale = std::move(handler);
}

} // namespace tirnhud
