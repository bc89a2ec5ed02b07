// tirncap_test_window: an X11 window drawing a known picture, for the
// capture tests, the benchmark and the demo.
//
// The picture: four quadrants in pure colours (top left red, top right
// green, bottom left blue, bottom right white) and, across the middle fifth
// of the height, a grey band in which a black block moves from left to
// right (one sweep per second) while the window is animating.
//
// With --colour RRGGBB the window is one plain colour instead (a window to
// stack over another).
//
// usage: tirncap_test_window [--x X] [--y Y] [--width W] [--height H]
//                            [--fps N] [--title T] [--still] [--colour RRGGBB]
// Standard output: {"event":"mapped","window":ID} once it is shown, then
// {"event":"done","command":"...","n":N} after the Nth command has reached
// the server. Commands on standard input, one per line:
//   resize W H | move X Y | unmap | map | still | animate | quit
// End of input quits as well.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Options {
  int x = 100;
  int y = 100;
  int width = 640;
  int height = 360;
  int fps = 30;
  std::string title = "tirncap test window";
  bool animate = true;
  long colour = -1; // 0xRRGGBB for a plain window
};

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--still") {
      o.animate = false;
      continue;
    }
    if (arg == "--x") {
      o.x = std::atoi(value);
    } else if (arg == "--y") {
      o.y = std::atoi(value);
    } else if (arg == "--width") {
      o.width = std::atoi(value);
    } else if (arg == "--height") {
      o.height = std::atoi(value);
    } else if (arg == "--fps") {
      o.fps = std::max(1, std::atoi(value));
    } else if (arg == "--colour") {
      o.colour = std::strtol(value, nullptr, 16);
      o.animate = false;
    } else if (arg == "--title") {
      o.title = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      std::exit(2);
    }
    ++i;
  }
  return o;
}

class TestWindow {
public:
  TestWindow(Display *d, const Options &o) : mDisplay(d), mOptions(o) {
    const int screen = DefaultScreen(d);
    mWindow = XCreateSimpleWindow(d, RootWindow(d, screen), o.x, o.y, o.width, o.height, 0,
                                  BlackPixel(d, screen), BlackPixel(d, screen));
    mGc = XCreateGC(d, mWindow, 0, nullptr);
    XSelectInput(d, mWindow, ExposureMask | StructureNotifyMask);
    XStoreName(d, mWindow, o.title.c_str());
    XChangeProperty(d, mWindow, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(o.title.data()),
                    static_cast<int>(o.title.size()));
    // Ask the window manager to keep the asked-for position.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = o.x;
    hints.y = o.y;
    XSetWMNormalHints(d, mWindow, &hints);
    mWidth = o.width;
    mHeight = o.height;
    mAnimate = o.animate;
    mRed = colour(255, 0, 0);
    mGreen = colour(0, 255, 0);
    mBlue = colour(0, 0, 255);
    mWhite = colour(255, 255, 255);
    mGrey = colour(128, 128, 128);
    mBlack = colour(0, 0, 0);
  }

  void run() {
    XMapWindow(mDisplay, mWindow);
    waitFor(MapNotify);
    drawAll();
    XSync(mDisplay, False);
    std::printf("{\"event\":\"mapped\",\"window\":%lu}\n", mWindow);
    std::fflush(stdout);
    const auto frame = std::chrono::microseconds(1000000 / mOptions.fps);
    auto next = std::chrono::steady_clock::now();
    std::string pending;
    for (;;) {
      handleEvents();
      if (mAnimate && std::chrono::steady_clock::now() >= next) {
        drawBand();
        XFlush(mDisplay);
        next += frame;
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          next - std::chrono::steady_clock::now());
      pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(mDisplay), POLLIN, 0}};
      const int timeout = mAnimate ? static_cast<int>(std::max<long>(0, wait.count())) : 1000;
      if (poll(fds, 2, timeout) > 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[256];
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0) {
          return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (!command(line)) {
            return;
          }
        }
      }
      if (!mAnimate) {
        next = std::chrono::steady_clock::now();
      }
    }
  }

private:
  void waitFor(int type) {
    XEvent event;
    do {
      XNextEvent(mDisplay, &event);
    } while (event.type != type);
  }

  void handleEvents() {
    bool expose = false;
    while (XPending(mDisplay) > 0) {
      XEvent event;
      XNextEvent(mDisplay, &event);
      if (event.type == Expose) {
        expose = true;
      } else if (event.type == ConfigureNotify) {
        if (event.xconfigure.width != mWidth || event.xconfigure.height != mHeight) {
          mWidth = event.xconfigure.width;
          mHeight = event.xconfigure.height;
          expose = true;
        }
      }
    }
    if (expose) {
      drawAll();
    }
  }

  bool command(const std::string &line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    int a = 0;
    int b = 0;
    if (verb == "quit") {
      return false;
    } else if (verb == "resize" && (in >> a >> b)) {
      XResizeWindow(mDisplay, mWindow, static_cast<unsigned>(a), static_cast<unsigned>(b));
    } else if (verb == "move" && (in >> a >> b)) {
      XMoveWindow(mDisplay, mWindow, a, b);
    } else if (verb == "unmap") {
      XWithdrawWindow(mDisplay, mWindow, DefaultScreen(mDisplay));
    } else if (verb == "map") {
      XMapWindow(mDisplay, mWindow);
    } else if (verb == "still") {
      mAnimate = false;
    } else if (verb == "animate") {
      mAnimate = true;
    } else if (!verb.empty()) {
      std::fprintf(stderr, "unknown command: %s\n", line.c_str());
    }
    XSync(mDisplay, False);
    std::printf("{\"event\":\"done\",\"command\":\"%s\",\"n\":%d}\n", verb.c_str(), ++mCommands);
    std::fflush(stdout);
    return true;
  }

  unsigned long colour(unsigned r, unsigned g, unsigned b) {
    XColor c{};
    c.red = static_cast<unsigned short>(r * 257);
    c.green = static_cast<unsigned short>(g * 257);
    c.blue = static_cast<unsigned short>(b * 257);
    XAllocColor(mDisplay, DefaultColormap(mDisplay, DefaultScreen(mDisplay)), &c);
    return c.pixel;
  }

  void fill(unsigned long pixel, int x, int y, int w, int h) {
    XSetForeground(mDisplay, mGc, pixel);
    XFillRectangle(mDisplay, mWindow, mGc, x, y, static_cast<unsigned>(std::max(w, 0)),
                   static_cast<unsigned>(std::max(h, 0)));
  }

  void drawAll() {
    if (mOptions.colour >= 0) {
      const auto c = static_cast<unsigned long>(mOptions.colour);
      fill(colour((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF), 0, 0, mWidth, mHeight);
      return;
    }
    const int hw = mWidth / 2;
    const int hh = mHeight / 2;
    fill(mRed, 0, 0, hw, hh);
    fill(mGreen, hw, 0, mWidth - hw, hh);
    fill(mBlue, 0, hh, hw, mHeight - hh);
    fill(mWhite, hw, hh, mWidth - hw, mHeight - hh);
    drawBand();
  }

  // The grey band with the block at its place for this moment.
  void drawBand() {
    const int top = mHeight * 2 / 5;
    const int height = mHeight / 5;
    const int block = std::max(height, 8);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const int x = mAnimate ? static_cast<int>((ms % 1000) * (mWidth - block) / 1000) : 0;
    fill(mGrey, 0, top, mWidth, height);
    fill(mBlack, x, top, block, height);
  }

  Display *mDisplay;
  Options mOptions;
  Window mWindow = 0;
  GC mGc = nullptr;
  int mWidth = 0;
  int mHeight = 0;
  bool mAnimate = true;
  int mCommands = 0;
  unsigned long mRed = 0, mGreen = 0, mBlue = 0, mWhite = 0, mGrey = 0, mBlack = 0;
};

} // namespace

int main(int argc, char **argv) {
  const Options options = parse(argc, argv);
  Display *d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  TestWindow(d, options).run();
  XCloseDisplay(d);
  return 0;
}
