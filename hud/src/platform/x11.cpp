/*
 * Reads monitor geometry and window state from the X server, sends EWMH activation requests, and
 * exposes part of this through the DesktopQueries interface. Most calls open an ErrorTrap before
 * their Xlib requests and read its error afterwards, so a window that vanished mid-call gives
 * false, -1 or nothing instead of an X error. Xlib-allocated buffers go into owning wrappers
 * (XFreed, or a unique_ptr with XRRFreeMonitors) as soon as they are returned. X11Desktop stores
 * the display pointer without owning it and forwards each query to the free functions here.
 */
#include "platform/x11.hpp"

#include <tirn/error.hpp>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <memory>

namespace tirnhud::x11 {

namespace {

template <class T> using XPtr = tirn::x11::XFreed<T>;
using tirn::x11::readCardinals;

} // namespace

std::vector<MonitorRecord> monitors(Display *display, int scale) {
  // Checking for XRandR first means a server without it gives a clear tirn::Error instead of a
  // failing XRRGetMonitors request.
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase))
    throw tirn::Error("the X server has no XRandR extension");
  Window root = DefaultRootWindow(display);
  int count = 0;
  // True asks XRandR for active monitors only; count receives how many entries the returned array
  // holds.
  XRRMonitorInfo *raw = XRRGetMonitors(display, root, True, &count);
  if (!raw)
    throw tirn::Error("XRRGetMonitors failed");
  // Owning the list from here frees it on every path, including when a later step throws.
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> infos(raw, &XRRFreeMonitors);

  // The work area of the current desktop, when the window manager sets one.
  std::optional<Rect> workArea;
  auto areas = readCardinals(display, root, "_NET_WORKAREA", XA_CARDINAL);
  auto desktop = readCardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  // _NET_WORKAREA holds four cardinals (x, y, width, height) per desktop, so desktop 2 reads
  // areas[8..11]. Without _NET_CURRENT_DESKTOP, desktop 0 is used.
  std::size_t index = desktop.empty() ? 0 : static_cast<std::size_t>(desktop[0]);
  // A list too short for the current desktop (4 values while desktop 1 needs 8) leaves workArea
  // empty, and every monitor's work area stays its full bounds.
  if (areas.size() >= 4 * (index + 1))
    workArea = Rect{static_cast<std::int32_t>(areas[4 * index]),
                    static_cast<std::int32_t>(areas[4 * index + 1]),
                    static_cast<std::uint32_t>(areas[4 * index + 2]),
                    static_cast<std::uint32_t>(areas[4 * index + 3])};

  // A scale of 0 or below is treated as 1, so dpi is never below 96.
  const int wholeScale = std::max(1, scale);
  std::vector<MonitorRecord> out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo &m = infos.get()[i];
    MonitorRecord mon;
    // Every monitor is pushed, so index always equals i.
    mon.index = out.size();
    // The name is an atom; None, or an atom whose name cannot be fetched, leaves mon.name empty.
    if (m.name != None) {
      XPtr<char> name(XGetAtomName(display, m.name));
      if (name)
        mon.name = std::string(name.get());
    }
    // Negative sizes are clamped to 0 before the unsigned cast, which would otherwise wrap to a
    // huge width.
    mon.bounds = Rect{m.x, m.y, static_cast<std::uint32_t>(std::max(0, m.width)),
                      static_cast<std::uint32_t>(std::max(0, m.height))};
    mon.workArea = mon.bounds;
    if (workArea) {
      Rect clipped = intersection(*workArea, mon.bounds);
      // An empty clip means the work area lies on other monitors; the full bounds are kept then.
      if (clipped.width && clipped.height)
        mon.workArea = clipped;
    }
    mon.primary = m.primary != 0;
    mon.scaleFactor = wholeScale;
    mon.dpi = 96 * wholeScale; // the effective DPI: see the header
    out.push_back(std::move(mon));
  }
  return out;
}

std::optional<Window> activeWindow(Display *display) {
  // Unset property or window 0 both mean there is no active window.
  auto v = readCardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (v.empty() || v[0] == 0)
    return std::nullopt;
  return static_cast<Window>(v[0]);
}

bool supportsActiveWindow(Display *display) {
  Atom wanted = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  auto check =
      readCardinals(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  // The supporting-WM-check window must still exist; a property left by a window manager that has
  // exited fails this, so activation falls back to raising and focusing directly.
  if (check.empty() || !windowExists(display, static_cast<Window>(check[0])))
    return false;
  auto supported = readCardinals(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
  // readCardinals yields longs, so the atom is compared as a long.
  return std::find(supported.begin(), supported.end(), static_cast<long>(wanted)) !=
         supported.end();
}

bool requestActivate(Display *display, Window target, Window requester) {
  Window root = DefaultRootWindow(display);
  // Opened before either branch, so an error from XSendEvent or from raising or focusing a
  // destroyed target turns the result into false.
  ErrorTrap trap(display);
  if (supportsActiveWindow(display)) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2; // source: pager, which window managers honour
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = static_cast<long>(requester);
    // Sent to the root with substructure masks so the window manager receives the request rather
    // than the target window.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  } else {
    XRaiseWindow(display, target);
    XSetInputFocus(display, target, RevertToPointerRoot, CurrentTime);
  }
  return trap.error() == 0;
}

bool windowExists(Display *display, Window window) {
  // None is rejected without a server round trip.
  if (window == None)
    return false;
  XWindowAttributes attrs;
  ErrorTrap trap(display);
  Status ok = XGetWindowAttributes(display, window, &attrs);
  return trap.error() == 0 && ok != 0;
}

bool isViewable(Display *display, Window window) {
  // No None check here; an invalid window surfaces as a trapped error and gives false.
  XWindowAttributes attrs;
  ErrorTrap trap(display);
  Status ok = XGetWindowAttributes(display, window, &attrs);
  return trap.error() == 0 && ok != 0 && attrs.map_state == IsViewable;
}

bool isTopmost(Display *display, Window window) {
  Window rootReturn = None, parent = None;
  Window *children = nullptr;
  unsigned int count = 0;
  ErrorTrap trap(display);
  Status ok =
      XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count);
  // Takes ownership right away, including when the call failed and children is null.
  XPtr<Window> owned(children);
  if (trap.error() || !ok)
    return false;
  // Children come bottom to top.
  bool found = false;
  // Entries after `window` are stacked above it: children [A, W, B] with B viewable gives false,
  // [A, B, W] gives true. A window that is not a direct child of the root gives false.
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == window) {
      found = true;
      continue;
    }
    if (found && isViewable(display, children[i]))
      return false;
  }
  return found;
}

bool hasInputFocus(Display *display, Window window) {
  Window focus = None;
  int revert = 0;
  ErrorTrap trap(display);
  XGetInputFocus(display, &focus, &revert);
  // Walk up from the focus window: the window itself or a descendant.
  for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth) {
    // The walk is capped at 64 levels; None and PointerRoot stop it because neither is a window.
    if (focus == window)
      return true;
    Window rootReturn = None, parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &rootReturn, &parent, &children, &count))
      break;
    XPtr<Window> owned(children);
    // At a top-level window the parent is the root, which is not walked.
    if (parent == rootReturn)
      break;
    focus = parent;
  }
  // The trap is read here only so its error is consumed; any error or a walk that ends without a
  // match gives false.
  trap.error();
  return false;
}

int inputShapeRectangles(Display *display, Window window) {
  int count = 0, ordering = 0;
  ErrorTrap trap(display);
  XRectangle *rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  XPtr<XRectangle> owned(rects);
  if (trap.error())
    return -1;
  return count;
}

std::optional<Rect> rootRect(Display *display, Window window) {
  XWindowAttributes attrs;
  ErrorTrap trap(display);
  if (!XGetWindowAttributes(display, window, &attrs)) {
    trap.error();
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(display, window, attrs.root, 0, 0, &x, &y, &child);
  if (trap.error())
    return std::nullopt;
  // XTranslateCoordinates gives the inner corner; stepping back by the border and adding it on
  // both sides gives the outer rectangle. Inner (100, 50), 800x600, border 2 gives {98, 48, 804,
  // 604}.
  return Rect{x - attrs.border_width, y - attrs.border_width,
              static_cast<std::uint32_t>(attrs.width + 2 * attrs.border_width),
              static_cast<std::uint32_t>(attrs.height + 2 * attrs.border_width)};
}

namespace {

class X11Desktop final : public DesktopQueries {
public:
  X11Desktop(Display *display, std::function<int()> scale)
      : mDisplay(display), mScale(std::move(scale)) {}

  std::vector<MonitorRecord> monitors() override {
    // An empty scale callback means scale 1.
    return x11::monitors(mDisplay, mScale ? mScale() : 1);
  }

  std::optional<NativeWindow> foregroundWindow() override {
    auto w = activeWindow(mDisplay);
    if (!w)
      return std::nullopt;
    return static_cast<NativeWindow>(*w);
  }

  bool activateWindow(NativeWindow window) override {
    // None is passed as the requester, so the activation message carries window 0 in that field.
    return requestActivate(mDisplay, static_cast<Window>(window), None);
  }

  bool windowExists(NativeWindow window) override {
    return x11::windowExists(mDisplay, static_cast<Window>(window));
  }

private:
  Display *mDisplay;
  std::function<int()> mScale;
};

} // namespace

std::unique_ptr<DesktopQueries> createDesktopQueries(Display *display, std::function<int()> scale) {
  return std::make_unique<X11Desktop>(display, std::move(scale));
}

} // namespace tirnhud::x11
