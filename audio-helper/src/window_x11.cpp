#include "window_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <memory>

namespace tirn::audio {
namespace {

// X resource ids use the low 29 bits.
constexpr int64_t kMaxXid = 0x1FFFFFFF;

// Xlib reports protocol errors (a window id that names nothing) through a
// process-wide handler whose default ends the process.
std::atomic<bool> gXError{false};
int recordXError(Display *, XErrorEvent *) {
  gXError = true;
  return 0;
}

struct DisplayCloser {
  void operator()(Display *display) const { XCloseDisplay(display); }
};
struct XFreeDeleter {
  void operator()(unsigned char *data) const { XFree(data); }
};

} // namespace

uint32_t x11WindowOwner(int64_t window) {
  if (window <= 0 || window > kMaxXid)
    return 0;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display)
    return 0;
  XErrorHandler previous = XSetErrorHandler(recordXError);
  gXError = false;
  const Atom pidAtom = XInternAtom(display.get(), "_NET_WM_PID", True);
  uint32_t pid = 0;
  if (pidAtom != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char *raw = nullptr;
    const int status =
        XGetWindowProperty(display.get(), static_cast<Window>(window), pidAtom, 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &remaining, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    XSync(display.get(), False);
    if (status == Success && !gXError && type == XA_CARDINAL && format == 32 && items == 1 && data)
      pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long *>(data.get()));
  }
  XSetErrorHandler(previous);
  return pid;
}

} // namespace tirn::audio
