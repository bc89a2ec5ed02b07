/*
 * X11 helpers let the tests act as other programs next to the shell: a command run to its end, a
 * plain top-level window, a dock reserving a strip, a child holding a key grab, and queries for
 * the active window, focus, stacking, input shape and a pixel. Each helper opens its own Display
 * through XConnection, so its requests never share GTK's connection. Waits are bounded loops of 2
 * ms sleeps that also turn the default GLib context without blocking, so the process's own windows
 * keep answering the window manager. KeyHolder restarts this program with TIRN_TEST_HOLD_KEY set,
 * so main runs holdKeyMain. The child prints one line and keeps the grab until its stdin closes.
 */
#include "shell_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <X11/XKBlib.h>
#include <unistd.h>

namespace tirnhud::test {

// 15000 turns of 2 ms give 30 s. Returns the exit code on a normal exit, 128 for any other end
// such as a signal, and 124 after killing the command on timeout.
int runCommand(const std::string &command) {
  tirn::testing::ChildOptions options{{"/bin/sh", "-c", command}};
  options.input = tirn::testing::ChildOptions::Input::Null;
  options.stdoutTo = options.stderrTo = tirn::testing::ChildOptions::Output::inherit();
  tirn::testing::ChildProcess child(std::move(options));
  // Bounded: 30 s, while the loop keeps serving our X windows.
  for (int i = 0; i < 15000; ++i) {
    if (const auto status = child.poll())
      return status->kind == tirn::testing::ExitStatus::Kind::Exited ? status->value : 128;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  child.kill();
  return 124;
}

GameWindow::GameWindow(const char *title, unsigned long rgb, int x, int y, int width, int height) {
  Display *d = mX.display;
  XSetWindowAttributes attrs{};
  attrs.background_pixel = rgb;
  attrs.event_mask = ButtonPressMask | StructureNotifyMask | FocusChangeMask;
  mWindow = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  XStoreName(d, mWindow, title);
  XSizeHints hints{};
  // USPosition and USSize ask the window manager to keep the given geometry.
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(d, mWindow, &hints);
  XWMHints wm{};
  // An input hint of True lets the window manager give this window the keyboard focus.
  wm.flags = InputHint;
  wm.input = True;
  XSetWMHints(d, mWindow, &wm);
  XMapWindow(d, mWindow);
  XSync(d, False);
  // If the window is not viewable after 5 s, the constructor still returns.
  for (int i = 0; i < 2500; ++i) { // bounded: 5 s until mapped
    XWindowAttributes a;
    if (XGetWindowAttributes(d, mWindow, &a) && a.map_state == IsViewable)
      break;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

GameWindow::~GameWindow() {
  if (mX.display && mWindow) {
    XDestroyWindow(mX.display, mWindow);
    XSync(mX.display, False);
  }
}

// XSync first, so events the server already generated are queued. Every pending event is drained,
// but only presses on this window count, and the total keeps growing across calls.
int GameWindow::presses() {
  XSync(mX.display, False);
  while (XPending(mX.display)) {
    XEvent ev;
    XNextEvent(mX.display, &ev);
    if (ev.type == ButtonPress && ev.xbutton.window == mWindow)
      ++mPresses;
  }
  return mPresses;
}

void GameWindow::repaint() {
  // A width and height of 0 reach the window's edges; False sends no Expose.
  XClearArea(mX.display, mWindow, 0, 0, 0, 0, False);
  XFlush(mX.display);
}

void GameWindow::makeFullscreen() {
  Display *d = mX.display;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = mWindow;
  ev.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  // In EWMH terms, l[0] = 1 is _NET_WM_STATE_ADD and l[3] = 1 marks a normal application as the
  // source.
  ev.xclient.data.l[0] = 1; // add
  ev.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
  ev.xclient.data.l[3] = 1;
  // Sent to the root with the substructure masks so the window manager receives the request.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XSync(d, False);
  // Bounded wait (5 s) until the window manager has resized it.
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  for (int i = 0; i < 2500; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, mWindow, &a) && a.width == width && a.height == height)
      break;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

bool GameWindow::activate() {
  Display *d = mX.display;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = mWindow;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  // EWMH source indication 2, a pager.
  ev.xclient.data.l[0] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XSync(d, False);
  for (int i = 0; i < 2500; ++i) { // bounded: 5 s
    if (activeWindow() == mWindow)
      return true;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return false;
}

TopDock::TopDock(int height) {
  Display *d = mX.display;
  int width = DisplayWidth(d, DefaultScreen(d));
  mWindow = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0x202020);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, mWindow, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&dock), 1);
  // Strut order is left, right, top, bottom, then start/end pairs. The top strip is `height` tall
  // and spans x 0 to width-1.
  long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
  XChangeProperty(d, mWindow, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char *>(strut), 12);
  XMapWindow(d, mWindow);
  XSync(d, False);
}

TopDock::~TopDock() {
  if (mX.display && mWindow) {
    XDestroyWindow(mX.display, mWindow);
    XSync(mX.display, False);
  }
}

namespace {
// The last X error code seen; 0 means none.
int gHoldError = 0;
// Returns instead of exiting, which the default handler would do on a grab conflict.
int recordError(Display *, XErrorEvent *e) {
  gHoldError = e->error_code;
  return 0;
}
} // namespace

int holdKeyMain(const char *spec) {
  unsigned long keysym = 0;
  unsigned int mods = 0;
  // For example, "65:8" gives keysym 65 and modifier mask 8; a malformed spec returns 2.
  if (std::sscanf(spec, "%lu:%u", &keysym, &mods) != 2)
    return 2;
  Display *d = XOpenDisplay(nullptr);
  if (!d)
    return 2;
  XSetErrorHandler(&recordError);
  KeyCode code = XKeysymToKeycode(d, keysym);
  // A passive grab matches exact modifier states, so it is repeated with CapsLock and Mod2
  // (usually NumLock) in every combination.
  for (unsigned int locks :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(d, code, mods | locks, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  // Forces the server to process the grabs, so any BadAccess reaches recordError before the line
  // is printed.
  XSync(d, False);
  std::printf("%s\n", gHoldError ? "busy" : "ok");
  std::fflush(stdout);
  char buf[16];
  // Holds the grab until stdin reaches EOF or fails.
  while (read(0, buf, sizeof buf) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}

namespace {
// This test program again, as the child that holds the key.
tirn::testing::ChildOptions keyHolderOptions(unsigned long keysym, unsigned int modifiers) {
  tirn::testing::ChildOptions options{{tirn::testing::thisProgram().string()}};
  options.env["TIRN_TEST_HOLD_KEY"] = std::to_string(keysym) + ":" + std::to_string(modifiers);
  options.stderrTo = tirn::testing::ChildOptions::Output::inherit();
  return options;
}
} // namespace

KeyHolder::KeyHolder(unsigned long keysym, unsigned int modifiers)
    : mChild(keyHolderOptions(keysym, modifiers)) {
  // Bounded wait for the child's one line.
  mChild.pump(std::chrono::seconds(10),
              [this] { return mChild.out().find('\n') != std::string::npos; });
  // If no newline arrives within 10 s, find yields npos and the whole output is taken.
  mResult = mChild.out().substr(0, mChild.out().find('\n'));
}

// Closing its input ends the grab and the child.
KeyHolder::~KeyHolder() {
  // EOF on the child's stdin ends its read loop, and closing its display releases the grab.
  mChild.closeInput();
  mChild.wait(std::chrono::seconds(10));
}

Window activeWindow() {
  XConnection x;
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char *data = nullptr;
  Window result = None;
  // Reads a single WINDOW item; the result stays None when the property is missing or of another
  // type.
  if (XGetWindowProperty(x.display, DefaultRootWindow(x.display),
                         XInternAtom(x.display, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &actual, &format, &n, &after, &data) == Success &&
      data && n == 1)
    result = *reinterpret_cast<Window *>(data);
  if (data)
    XFree(data);
  return result;
}

Window inputFocus() {
  XConnection x;
  Window focus = None;
  int revert;
  XGetInputFocus(x.display, &focus, &revert);
  return focus;
}

Window rootChildOf(Window w) {
  XConnection x;
  Window root = DefaultRootWindow(x.display);
  // At most 64 levels. If w is the root, its parent is None, so None comes back.
  for (int i = 0; i < 64 && w != None; ++i) {
    Window r, parent, *children = nullptr;
    unsigned int count;
    if (!XQueryTree(x.display, w, &r, &parent, &children, &count))
      return None;
    if (children)
      XFree(children);
    if (parent == root)
      return w;
    w = parent;
  }
  return None;
}

// XQueryTree lists the root's children from bottom to top, so a higher index means stacked higher.
// Returns false if either window is not found.
bool stackedAbove(Window upper, Window lower) {
  Window a = rootChildOf(upper), b = rootChildOf(lower);
  XConnection x;
  Window r, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.display, DefaultRootWindow(x.display), &r, &parent, &children, &count))
    return false;
  int ia = -1, ib = -1; // bottom to top
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == a)
      ia = static_cast<int>(i);
    if (children[i] == b)
      ib = static_cast<int>(i);
  }
  if (children)
    XFree(children);
  return ia >= 0 && ib >= 0 && ia > ib;
}

int inputRects(Window w) {
  XConnection x;
  int count = 0, ordering = 0;
  // count stays 0 when no rectangles come back.
  XRectangle *rects = XShapeGetRectangles(x.display, w, ShapeInput, &count, &ordering);
  if (rects)
    XFree(rects);
  return count;
}

unsigned long pixelAt(int px, int py) {
  XConnection x;
  XImage *image =
      XGetImage(x.display, DefaultRootWindow(x.display), px, py, 1, 1, AllPlanes, ZPixmap);
  // ~0ul cannot collide with a real result, which is masked to 24 bits.
  if (!image)
    return ~0ul;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

} // namespace tirnhud::test
