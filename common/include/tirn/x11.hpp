// Small Xlib helpers shared by every program that looks at X11 windows: an
// owned display connection, an error trap, a property reader and the
// window -> process lookup. Linux builds only.
//
// Threading: a Display is used by one thread at a time; ErrorTrap swaps the
// process-wide Xlib error handler, so traps are made on the thread that
// talks to X and never overlap with another thread's traps.
#pragma once

#include <tirn/owned.hpp>

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tirn::x11 {

using DisplayPtr = tirn::Owned<Display, XCloseDisplay>;
template <class T> using XFreed = tirn::Owned<T, XFree>;

// Opens the display named by DISPLAY; null when there is none.
DisplayPtr openDisplay();

// X resource ids use the low 29 bits.
inline constexpr std::uint64_t kMaxXid = 0x1FFFFFFF;

// For its lifetime, X protocol errors on `display` are recorded instead of
// reaching the default handler (which ends the process).
class ErrorTrap {
public:
  explicit ErrorTrap(Display *display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap &) = delete;
  ErrorTrap &operator=(const ErrorTrap &) = delete;
  // Waits for the server to answer everything sent so far; answers the
  // first error's code, 0 when none.
  int error();

private:
  static int record(Display *display, XErrorEvent *event);
  Display *mDisplay;
  XErrorHandler mPrevious;
  ErrorTrap *mOuter;
  int mCode = 0;
};

// A property of `window` as the server holds it; nullopt when it is absent,
// of another type than `type`, or the window is gone.
struct Property {
  Atom type = None;
  int format = 0;          // 8, 16 or 32
  std::vector<long> items; // 32-bit items (Xlib hands them out as longs)
  std::string bytes;       // 8-bit items
};
std::optional<Property> readProperty(Display *display, Window window, Atom property, Atom type,
                                     long maxItems = 1024);
// The 32-bit items of a property; empty when it cannot be read.
std::vector<long> readCardinals(Display *display, Window window, const char *property, Atom type);

// The process id `window`'s client published as _NET_WM_PID.
std::optional<std::uint32_t> windowProcessId(Display *display, Window window);

} // namespace tirn::x11
