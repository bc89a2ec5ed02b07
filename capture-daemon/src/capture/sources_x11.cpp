// X11 layer of the source enumeration: RandR monitors and the window
// manager's client windows (EWMH). Without a display the monitor
// enumeration fails, just as EnumDisplayMonitors would.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "capture/sources.hpp"
#include "tirn/error.hpp"
#include "tirn/owned.hpp"
#include "tirn/utf8.hpp"
#include "tirn/x11.hpp"

namespace tirncap::capture {
namespace {

using tirn::x11::DisplayPtr;
template <typename T> using XPtr = tirn::x11::XFreed<T>;

// A window may vanish between listing and querying it; Xlib's default
// handler would end the process on the resulting BadWindow. While an
// enumeration runs, protocol errors only make the one query fail.
using tirn::x11::ErrorTrap;

DisplayPtr openDisplay() {
  const char *name = std::getenv("DISPLAY");
  DisplayPtr display = tirn::x11::openDisplay();
  if (!display) {
    throw tirn::Error("XOpenDisplay",
                      {std::string("cannot open display \"") + (name ? name : "") + "\""});
  }
  return display;
}

// A property as a list of 32-bit items (XIDs/atoms come back as longs).
std::vector<unsigned long> longProperty(Display *d, Window w, Atom property, Atom type) {
  const auto prop = tirn::x11::readProperty(d, w, property, type, 1 << 16);
  if (!prop || prop->format != 32) {
    return {};
  }
  return std::vector<unsigned long>(prop->items.begin(), prop->items.end());
}

std::string textProperty(Display *d, Window w, Atom property, Atom type) {
  const auto prop = tirn::x11::readProperty(d, w, property, type, 1 << 16);
  if (!prop || prop->format != 8) {
    return {};
  }
  return prop->bytes;
}

// _NET_WM_NAME (UTF-8), else the legacy WM_NAME.
std::string windowTitle(Display *d, Window w) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  auto title = textProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8);
  if (title.empty()) {
    // STRING properties are ISO 8859-1.
    title = tirn::latin1ToUtf8(textProperty(d, w, XA_WM_NAME, XA_STRING));
  }
  if (const auto nul = title.find('\0'); nul != std::string::npos) {
    title.resize(nul);
  }
  return title;
}

// Utility windows, toolbars, docks and desktops are not something a user
// shares (the counterparts of tool windows and the shell's desktop).
bool isExcludedType(Display *d, Window w) {
  static constexpr const char *kExcluded[] = {
      "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_DOCK",
      "_NET_WM_WINDOW_TYPE_DESKTOP"};
  const auto types = longProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM);
  for (const auto type : types) {
    for (const char *name : kExcluded) {
      if (type == XInternAtom(d, name, False)) {
        return true;
      }
    }
  }
  return false;
}

// A window manager is running when the root's _NET_SUPPORTING_WM_CHECK
// names a window that names itself; a manager that has gone leaves the
// property (and a stale client list) behind.
bool hasWindowManager(Display *d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const auto fromRoot = longProperty(d, DefaultRootWindow(d), check, XA_WINDOW);
  if (fromRoot.size() != 1) {
    return false;
  }
  const auto fromChild = longProperty(d, fromRoot[0], check, XA_WINDOW);
  return fromChild.size() == 1 && fromChild[0] == fromRoot[0];
}

// The root's mapped, non-override-redirect children, top to bottom.
std::vector<Window> rootChildren(Display *d) {
  Window rootReturn = 0;
  Window parent = 0;
  Window *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count)) {
    return {};
  }
  XPtr<Window> owned(children);
  std::vector<Window> result;
  for (unsigned int i = count; i > 0; --i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, children[i - 1], &attrs) && !attrs.override_redirect) {
      result.push_back(children[i - 1]);
    }
  }
  return result;
}

// Top to bottom: with a window manager its stacking client list reversed,
// else its plain client list; without one the root's own children.
std::vector<Window> candidateWindows(Display *d) {
  if (!hasWindowManager(d)) {
    return rootChildren(d);
  }
  const Window root = DefaultRootWindow(d);
  auto stacking =
      longProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW);
  if (!stacking.empty()) {
    return std::vector<Window>(stacking.rbegin(), stacking.rend());
  }
  auto clients = longProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW);
  return std::vector<Window>(clients.begin(), clients.end());
}

std::optional<Rect> windowRect(Display *d, Window w, const XWindowAttributes &attrs) {
  int x = 0;
  int y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, attrs.root, 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return Rect{x, y, static_cast<std::int64_t>(x) + attrs.width,
              static_cast<std::int64_t>(y) + attrs.height};
}

} // namespace

std::vector<RawMonitor> enumerateMonitors() {
  auto display = openDisplay();
  Display *d = display.get();
  ErrorTrap trap(d);
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(d, &eventBase, &errorBase)) {
    throw tirn::Error("XRRGetMonitors", {"the X server has no RandR extension"});
  }
  int count = 0;
  tirn::Owned<XRRMonitorInfo, XRRFreeMonitors> monitors(
      XRRGetMonitors(d, DefaultRootWindow(d), True, &count));
  if (!monitors || count < 0) {
    throw tirn::Error("XRRGetMonitors", {"the X server returned no monitor list"});
  }
  std::vector<RawMonitor> result;
  for (int i = 0; i < count; ++i) {
    const auto &m = monitors.get()[i];
    RawMonitor raw;
    // The output is the monitor's native handle; a monitor made of no output
    // (set up by hand) is named by its atom instead. Neither is ever 0.
    raw.handle = m.noutput > 0 ? m.outputs[0] : m.name;
    XPtr<char> name(XGetAtomName(d, m.name));
    raw.device = name ? name.get() : "";
    raw.rect = Rect{m.x, m.y, static_cast<std::int64_t>(m.x) + m.width,
                    static_cast<std::int64_t>(m.y) + m.height};
    result.push_back(std::move(raw));
  }
  return result;
}

std::vector<RawWindow> enumerateWindows() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    return {};
  }
  Display *d = display.get();
  ErrorTrap trap(d);
  std::vector<RawWindow> result;
  for (const Window w : candidateWindows(d)) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) {
      continue;
    }
    if (isExcludedType(d, w)) {
      continue;
    }
    auto title = windowTitle(d, w);
    if (title.empty()) {
      continue;
    }
    result.push_back(RawWindow{w, std::move(title), windowRect(d, w, attrs)});
  }
  return result;
}

} // namespace tirncap::capture
