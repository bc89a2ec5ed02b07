// Source enumeration against a real X server (Xvfb, 1920x1080, started by
// with-xvfb.sh) with a real EWMH window manager (openbox, started here):
// this test creates its own windows and monitors and compares what the
// daemon lists.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// GoogleTest before Xlib: Xlib's macros (None, ...) break its headers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "capture/sources.hpp"

#include <tirn/testing/child_process.hpp>

namespace {

using namespace tirncap::capture;

// All tests share one display and one openbox child. SetUp confirms once that the manager really
// manages windows. Tests create windows through create(), which records them in mWindows, and
// TearDown destroys them and waits until the manager has dropped each one.
class X11Sources : public ::testing::Test {
protected:
  // One connection for the whole suite: a new connection could be handed
  // the window ids of a closed one while the window manager still lists them.
  static void SetUpTestSuite() { sDisplay = XOpenDisplay(nullptr); }
  // The manager is stopped before the connection closes.
  static void TearDownTestSuite() {
    stopManager();
    if (sDisplay) {
      XCloseDisplay(sDisplay);
    }
  }

  // Session management is off, stdin is null and all output is discarded. This replaces sManager,
  // so callers stop any earlier child first, as SetUp's retry loop does.
  static void startManager() {
    tirn::testing::ChildOptions options{{"openbox", "--sm-disable"}};
    options.input = tirn::testing::ChildOptions::Input::Null;
    options.stdoutTo = options.stderrTo = tirn::testing::ChildOptions::Output::file("/dev/null");
    sManager = std::make_unique<tirn::testing::ChildProcess>(std::move(options));
  }
  static bool managerAlive() { return sManager && !sManager->poll(); }
  static void stopManager() {
    if (sManager)
      sManager->stop(std::chrono::seconds(10));
    sManager.reset();
  }
  void SetUp() override {
    mDisplay = sDisplay;
    ASSERT_NE(mDisplay, nullptr) << "needs an X server (run through with-xvfb.sh --wm)";
    // A busy machine starts the window manager slowly: the first window
    // waits until it really manages windows.
    if (!sManagerReady) {
      // On a busy machine the window manager may start slowly or give up
      // on its first try: a sentinel window shows when it really manages.
      const Window sentinel = create({"sentinel"});
      // Up to three starts. Each one waits up to 800 × 25 ms = 20 s for the sentinel to show up in
      // _NET_CLIENT_LIST. A child that exits ends its wait early and leads to a restart.
      for (int attempt = 0; attempt < 3 && !managed(sentinel); ++attempt) {
        stopManager();
        startManager();
        for (int i = 0; i < 800 && managerAlive() && !managed(sentinel); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
      }
      ASSERT_TRUE(managed(sentinel)) << "openbox never managed a window";
      // The sentinel is destroyed and dropped from mWindows so TearDown does not touch it. Waiting
      // for its removal leaves the client list with only the test's own windows.
      XDestroyWindow(mDisplay, sentinel);
      mWindows.clear();
      XSync(mDisplay, False);
      waitManaged(sentinel, false);
      sManagerReady = true;
    }
  }
  // All windows are destroyed and synced once, then each removal is awaited, so the next test
  // starts without leftover clients.
  void TearDown() override {
    for (auto w : mWindows) {
      XDestroyWindow(mDisplay, w);
    }
    XSync(mDisplay, False);
    for (auto w : mWindows) {
      waitManaged(w, false);
    }
  }

  // Creates the atom if the server does not have it yet.
  Atom atom(const char *name) { return XInternAtom(mDisplay, name, False); }

  struct Spec {
    const char *netName = nullptr;    // _NET_WM_NAME (UTF-8)
    const char *legacyName = nullptr; // WM_NAME (ISO 8859-1)
    const char *type = nullptr;       // _NET_WM_WINDOW_TYPE_*
    bool map = true;
  };

  // Name and type are set before mapping, so the manager sees them when it takes the window. The
  // closing XSync makes sure the server has handled every request before the test goes on.
  Window create(const Spec &spec, unsigned width = 300, unsigned height = 200) {
    const Window root = DefaultRootWindow(mDisplay);
    const Window w = XCreateSimpleWindow(mDisplay, root, 10, 10, width, height, 0, 0, 0);
    mWindows.push_back(w);
    if (spec.netName) {
      // The length is the string's bytes without the terminating NUL, at format 8.
      XChangeProperty(mDisplay, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(spec.netName),
                      static_cast<int>(std::string(spec.netName).size()));
    }
    if (spec.legacyName) {
      XChangeProperty(mDisplay, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(spec.legacyName),
                      static_cast<int>(std::string(spec.legacyName).size()));
    }
    if (spec.type) {
      const Atom type = atom(spec.type);
      // Xlib takes format-32 data as an array of long, and Atom is an unsigned long, so one Atom
      // is one item.
      XChangeProperty(mDisplay, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(&type), 1);
    }
    if (spec.map) {
      XMapWindow(mDisplay, w);
    }
    XSync(mDisplay, False);
    return w;
  }

  // The root names a supporting window that names itself.
  bool managerCheckValid() {
    // Returns the single window id in w's _NET_SUPPORTING_WM_CHECK, or 0 when the property is
    // absent, has another type, or cannot be read.
    const auto read = [&](Window w) -> Window {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char *data = nullptr;
      Window value = 0;
      if (XGetWindowProperty(mDisplay, w, atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                             &type, &format, &count, &after, &data) == Success &&
          data) {
        if (count == 1) {
          value = *reinterpret_cast<const unsigned long *>(data);
        }
        XFree(data);
      }
      return value;
    };
    // The supporting window of a manager that has gone is a BadWindow.
    const XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const Window check = read(DefaultRootWindow(mDisplay));
    // Valid only when the root names a window that names itself.
    const bool valid = check != 0 && read(check) == check;
    // Syncing before restoring the handler delivers errors from the reads above to the silent
    // handler, not the previous one.
    XSync(mDisplay, False);
    XSetErrorHandler(previous);
    return valid;
  }

  bool managed(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    bool found = false;
    // Reads up to 4096 ids from the root's client list. The result is false when no manager has
    // ever set the property.
    if (XGetWindowProperty(mDisplay, DefaultRootWindow(mDisplay), atom("_NET_CLIENT_LIST"), 0, 4096,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data) {
      const auto *ids = reinterpret_cast<const unsigned long *>(data);
      found = std::find(ids, ids + count, w) != ids + count;
      XFree(data);
    }
    return found;
  }

  // Waits (bounded) until the window manager has taken the window on or off
  // its client list.
  void waitManaged(Window w, bool expected, int rounds = 400) {
    // By default 400 rounds of 25 ms, about 10 s.
    for (int i = 0; i < rounds && managed(w) != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(managed(w), expected)
        << "window manager never " << (expected ? "took" : "dropped") << " window " << w;
    XSync(mDisplay, False);
  }

  // Keeps only window entries, in listing order; monitors are dropped.
  static std::vector<std::string> windowNames(const std::vector<SourceEntry> &entries) {
    std::vector<std::string> names;
    for (const auto &e : entries) {
      if (e.type == SourceType::Window) {
        names.push_back(e.name);
      }
    }
    return names;
  }

  // Shared by all fixture instances. Setting sManagerReady to false makes the next SetUp check,
  // and if needed restart, the manager.
  static inline Display *sDisplay = nullptr;
  static inline bool sManagerReady = false;
  static inline std::unique_ptr<tirn::testing::ChildProcess> sManager;
  Display *mDisplay = nullptr;
  std::vector<Window> mWindows;
};

TEST_F(X11Sources, ListsShareableWindowsTopToBottom) {
  // Expected in the listing: the two named normal windows. Left out: the nameless one, the
  // utility, the dock and the unmapped window.
  const Window editor = create({"Editor — ünïcode ✓"}, 640, 480);
  const Window nameless = create({""});
  const Window palette = create({"Palette", nullptr, "_NET_WM_WINDOW_TYPE_UTILITY"});
  const Window dock = create({"Panel", nullptr, "_NET_WM_WINDOW_TYPE_DOCK"});
  create({"Hidden", nullptr, nullptr, false});
  // The legacy name is in ISO 8859-1 and is expected back in UTF-8 as "Café legacy".
  const Window legacy = create({nullptr, "Caf\xe9 legacy"});
  for (Window w : {editor, nameless, palette, legacy}) {
    waitManaged(w, true);
  }
  (void)dock;

  const auto entries = listSources();
  // Later-mapped windows sit on top, so they come first.
  EXPECT_EQ(windowNames(entries),
            (std::vector<std::string>{"Window: Café legacy", "Window: Editor — ünïcode ✓"}));

  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const SourceEntry &e) { return e.id == editor; });
  ASSERT_NE(it, entries.end());
  // Xvfb's screen is 1920x1080, so the managed window must lie entirely inside it.
  EXPECT_EQ(it->width, 640u);
  EXPECT_EQ(it->height, 480u);
  EXPECT_GE(it->x, 0);
  EXPECT_GE(it->y, 0);
  EXPECT_LE(it->x + 640, 1920);
  EXPECT_LE(it->y + 480, 1080);

  // Monitors first.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().type, SourceType::Monitor);
}

TEST_F(X11Sources, WindowSizeFollowsTheWindowUntilItCloses) {
  const Window w = create({"Sized"}, 500, 300);
  const Window tool = create({"Tool", nullptr, "_NET_WM_WINDOW_TYPE_TOOLBAR"});
  waitManaged(w, true);
  waitManaged(tool, true);

  // The second argument selects window (true) or monitor (false); the same handle asked as a
  // monitor gives nothing.
  EXPECT_EQ(sourceSize(w, true), (Size{500, 300}));
  EXPECT_EQ(sourceSize(tool, true), std::nullopt) << "exists, but is not shareable";
  EXPECT_EQ(sourceSize(w, false), std::nullopt) << "a window handle is no monitor";

  XDestroyWindow(mDisplay, w);
  // Removed from mWindows so TearDown does not destroy it a second time.
  mWindows.erase(std::find(mWindows.begin(), mWindows.end(), w));
  XSync(mDisplay, False);
  waitManaged(w, false);
  EXPECT_EQ(sourceSize(w, true), std::nullopt);
}

TEST_F(X11Sources, MonitorsAndThePrimaryMonitorSize) {
  const Window root = DefaultRootWindow(mDisplay);
  // Split the screen into two monitors next to the server's own one.
  struct Added {
    const char *name;
    int x, width;
  };
  // LEFT covers 0..1200 and RIGHT 1200..1920, both 1080 tall; with the server's own "screen"
  // monitor that makes three.
  const Added added[] = {{"LEFT", 0, 1200}, {"RIGHT", 1200, 720}};
  std::vector<Atom> names;
  for (const auto &a : added) {
    XRRMonitorInfo *m = XRRAllocateMonitor(mDisplay, 0);
    m->name = atom(a.name);
    m->x = a.x;
    m->y = 0;
    m->width = a.width;
    m->height = 1080;
    m->mwidth = a.width / 4;
    m->mheight = 270;
    XRRSetMonitor(mDisplay, root, m);
    names.push_back(m->name);
    // The request carries the values, so the struct can be freed right after XRRSetMonitor.
    XRRFreeMonitors(m);
  }
  XSync(mDisplay, False);

  const auto entries = listSources();
  std::vector<SourceEntry> monitors;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(monitors),
               [](const SourceEntry &e) { return e.type == SourceType::Monitor; });
  ASSERT_EQ(monitors.size(), 3u);
  std::vector<std::string> monitorNames;
  for (const auto &m : monitors) {
    monitorNames.push_back(m.name);
    EXPECT_NE(m.id, 0u);
  }
  EXPECT_NE(std::find(monitorNames.begin(), monitorNames.end(), "Monitor: LEFT (1200x1080)"),
            monitorNames.end());
  EXPECT_NE(std::find(monitorNames.begin(), monitorNames.end(), "Monitor: screen (1920x1080)"),
            monitorNames.end());
  const auto right = std::find_if(monitors.begin(), monitors.end(), [](const SourceEntry &e) {
    return e.name == "Monitor: RIGHT (720x1080)";
  });
  ASSERT_NE(right, monitors.end());
  EXPECT_EQ(right->x, 1200);
  EXPECT_EQ(sourceSize(right->id, false), (Size{720, 1080}));

  // Handle 0 means the first monitor at the origin, in the server's order.
  const auto origin = std::find_if(monitors.begin(), monitors.end(),
                                   [](const SourceEntry &e) { return e.x == 0 && e.y == 0; });
  EXPECT_EQ(sourceSize(0, false), (Size{origin->width, origin->height}));
  // A handle matching no monitor gives nothing.
  EXPECT_EQ(sourceSize(12345, false), std::nullopt);

  for (Atom name : names) {
    XRRDeleteMonitor(mDisplay, root, name);
  }
  XSync(mDisplay, False);
  // After the deletions only the server's monitor is left, so handle 0 gives the full 1920x1080.
  EXPECT_EQ(sourceSize(0, false), (Size{1920, 1080}));
}

TEST_F(X11Sources, WithoutAWindowManagerTheServersTopLevelWindowsCount) {
  // Taken by the window manager, then left behind when it goes: its client
  // list stays on the root but no longer tells the truth.
  const Window before = create({"Before"}, 200, 100);
  waitManaged(before, true);
  // Clearing sManagerReady makes the next test's SetUp start a new manager.
  stopManager();
  sManagerReady = false; // the next test starts a new one
  // Waits up to 400 × 25 ms for the supporting-window check to fail.
  for (int i = 0; i < 400 && managerCheckValid(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(managerCheckValid());

  const Window after = create({"After"}, 250, 150);
  create({"Bar", nullptr, "_NET_WM_WINDOW_TYPE_DOCK"});
  create({""});
  const auto names = windowNames(listSources());
  // With no manager, the server's stacking order counts: After was mapped later and comes first,
  // while the dock and the nameless window stay out.
  EXPECT_EQ(names, (std::vector<std::string>{"Window: After", "Window: Before"}));
  EXPECT_EQ(sourceSize(after, true), (Size{250, 150}));
}

TEST_F(X11Sources, DaemonPrintsTheListingInItsMemberOrder) {
  const Window w = create({"Listed \"quoted\""}, 320, 240);
  waitManaged(w, true);

  // Runs the daemon binary with "sources" and null stdin.
  const auto r = tirn::testing::run(
      {{TIRNCAP_DAEMON_PATH, "sources"}, {}, tirn::testing::ChildOptions::Input::Null});
  ASSERT_EQ(r.status, tirn::testing::ExitStatus::exited(0)) << r.err;
  ASSERT_EQ(r.out.back(), '\n');
  // The whole listing is one line: the only newline is the last byte, and the text starts with an
  // array whose first object begins with "id".
  ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_EQ(r.out.rfind(R"([{"id":)", 0), 0u) << r.out;

  // ordered_json keeps keys in the order they appear in the text, so the keys check below tests
  // the daemon's member order.
  const auto listing = nlohmann::ordered_json::parse(r.out);
  bool found = false;
  for (const auto &item : listing) {
    std::vector<std::string> keys;
    for (const auto &[key, value] : item.items()) {
      keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "source_type", "x", "y", "width", "height"}));
    if (item["id"] == w) {
      found = true;
      EXPECT_EQ(item["name"], "Window: Listed \"quoted\"");
      EXPECT_EQ(item["source_type"], "window");
      EXPECT_EQ(item["width"], 320);
      EXPECT_EQ(item["height"], 240);
    }
  }
  EXPECT_TRUE(found) << r.out;
}

} // namespace
