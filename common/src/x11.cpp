/*
 * Reads X11 window properties through Xlib and catches protocol errors instead of leaving them to
 * the previous handler. An ErrorTrap installs a process-wide error handler and pushes itself onto
 * a per-thread stack of traps. The handler walks that stack for a trap on the failing display and
 * keeps that trap's first error code. readProperty wraps each read in a trap, and readCardinals
 * and windowProcessId narrow its result to format-32 items.
 */
#include <tirn/x11.hpp>

#include <X11/Xatom.h>

namespace tirn::x11 {

namespace {

// The innermost trap of this thread; the handler records into it.
thread_local ErrorTrap *tTrap = nullptr;

} // namespace

DisplayPtr openDisplay() {
  return DisplayPtr(XOpenDisplay(nullptr));
}

ErrorTrap::ErrorTrap(Display *display)
    : mDisplay(display), mPrevious(XSetErrorHandler(&ErrorTrap::record)), mOuter(tTrap) {
  tTrap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(mDisplay, False); // errors of this trap's requests arrive here, not later
  XSetErrorHandler(mPrevious);
  tTrap = mOuter;
}

int ErrorTrap::error() {
  // XSync makes the server answer every request sent so far, so their errors are recorded before
  // mCode is read.
  XSync(mDisplay, False);
  return mCode;
}

int ErrorTrap::record(Display *display, XErrorEvent *event) {
  for (ErrorTrap *trap = tTrap; trap; trap = trap->mOuter) {
    if (trap->mDisplay == display) {
      // Only the first error is kept; later errors on the same trap do not overwrite it.
      if (trap->mCode == 0)
        trap->mCode = event->error_code;
      return 0;
    }
  }
  return 0; // an error of a display nobody traps: ignored, never fatal here
}

std::optional<Property> readProperty(Display *display, Window window, Atom property, Atom type,
                                     long maxItems) {
  Property out;
  unsigned long count = 0, after = 0;
  unsigned char *raw = nullptr;
  ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, window, property, 0, maxItems, False, type,
                                        &out.type, &out.format, &count, &after, &raw);
  XFreed<unsigned char> data(raw);
  // A failed request, a missing property (raw stays null) or a property of a different actual type
  // all give nullopt.
  if (trap.error() || status != Success || !raw || out.type != type)
    return std::nullopt;
  if (out.format == 32) {
    // Xlib returns format-32 items as C long values, so they are read as long even where long is
    // 64 bits.
    const auto *values = reinterpret_cast<const long *>(raw);
    out.items.assign(values, values + count);
  } else if (out.format == 8) {
    out.bytes.assign(reinterpret_cast<const char *>(raw), count);
  }
  return out;
}

std::vector<long> readCardinals(Display *display, Window window, const char *property, Atom type) {
  const Atom atom = XInternAtom(display, property, False);
  auto value = readProperty(display, window, atom, type);
  if (!value || value->format != 32)
    return {};
  return std::move(value->items);
}

std::optional<std::uint32_t> windowProcessId(Display *display, Window window) {
  // A window ID of None or above kMaxXid is rejected before any request is sent.
  if (window == None || window > kMaxXid)
    return std::nullopt;
  // only_if_exists is True, so this lookup never creates the atom.
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None)
    return std::nullopt; // no client ever set the property
  auto value = readProperty(display, window, pidAtom, XA_CARDINAL, 1);
  // Exactly one nonzero item is required; a pid of 0 counts as absent.
  if (!value || value->format != 32 || value->items.size() != 1 || value->items[0] == 0)
    return std::nullopt;
  return static_cast<std::uint32_t>(value->items[0]);
}

} // namespace tirn::x11
