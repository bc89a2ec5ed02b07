// The attach tracker's window system on X11, on a connection of its own (XCB:
// every error comes back with its request, so nothing here touches the
// toolkit's global Xlib error handler). Its socket is watched by a GLib
// source on the UI thread's main context.
//
// How the Windows steps map here:
//   foreground (GetForegroundWindow)    _NET_ACTIVE_WINDOW on the root window,
//                                       watched through PropertyNotify; when
//                                       it names none, the input focus if it
//                                       is on a window of this process
//   EVENT_SYSTEM_FOREGROUND             PropertyNotify of _NET_ACTIVE_WINDOW
//   EVENT_SYSTEM_MINIMIZESTART/END      _NET_WM_STATE changes, Map/Unmap of the
//                                       foreground window
//   EVENT_OBJECT_LOCATIONCHANGE         ConfigureNotify of the foreground
//                                       window and of its frame
//   EVENT_SYSTEM_MOVESIZEEND            none: the tracker's delayed flush
//   DWM extended frame bounds           geometry in root coordinates plus
//                                       _NET_FRAME_EXTENTS
//   IsIconic / IsWindowVisible          _NET_WM_STATE_HIDDEN / map state
//   QueryFullProcessImageNameW          /proc/<_NET_WM_PID>/exe
// The window's monitor is the tracker's, from the desktop's one monitor list
// (platform/desktop.hpp), as on Windows.
#include "attach/window_system.hpp"

#include <tirn/error.hpp>
#include <tirn/utf8.hpp>
#include <tirn/xcb.hpp>

#include <glib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <unistd.h>

namespace tirnhud::attach {

namespace {

using tirn::xcb::Reply;
using Event = Reply<xcb_generic_event_t>;

class X11WindowSystem final : public WindowSystem {
public:
  X11WindowSystem() {
    int screenIndex = 0;
    mConn = xcb_connect(nullptr, &screenIndex);
    if (xcb_connection_has_error(mConn)) {
      xcb_disconnect(mConn);
      throw tirn::Error("could not connect to the X server");
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(mConn));
    for (int i = 0; i < screenIndex && it.rem; ++i)
      xcb_screen_next(&it);
    mRoot = it.data->root;
    internAtoms();
  }

  ~X11WindowSystem() override {
    stop();
    xcb_disconnect(mConn);
  }

  std::optional<std::string> start(WindowEvents events) override {
    stop();
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    auto cookie = xcb_change_window_attributes_checked(mConn, mRoot, XCB_CW_EVENT_MASK, &mask);
    if (Reply<xcb_generic_error_t> error{xcb_request_check(mConn, cookie)})
      return "could not watch the root window — foreground tracking is off";
    mEvents = std::move(events);
    static GSourceFuncs funcs = {&X11WindowSystem::prepareTrampoline,
                                 &X11WindowSystem::checkTrampoline,
                                 &X11WindowSystem::dispatchTrampoline,
                                 nullptr,
                                 nullptr,
                                 nullptr};
    mSource = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source *>(mSource)->self = this;
    mFdTag = g_source_add_unix_fd(mSource, xcb_get_file_descriptor(mConn), G_IO_IN);
    g_source_attach(mSource, g_main_context_default());
    return std::nullopt;
  }

  void stop() override {
    if (mSource) {
      g_source_destroy(mSource);
      g_source_unref(mSource);
      mSource = nullptr;
    }
    mEvents = {};
    mQueue.clear();
    watch(XCB_NONE);
  }

  std::optional<WindowId> foreground() override {
    const auto active = tirn::xcb::readWindows(mConn, mRoot, mAtoms.activeWindow);
    xcb_window_t window = active.empty() ? XCB_NONE : active[0];
    // The HUD's panel takes the input focus by itself on a window the window
    // manager does not manage, which then names no active window. That is
    // still "the HUD in front", not "nothing in front".
    if (window == XCB_NONE)
      window = ownFocusWindow();
    // Our own window changes nothing, so the game stays the watched one.
    if (window != XCB_NONE && ownPid(window))
      return window;
    // The foreground window is the one whose moves and state matter.
    watch(window);
    if (window == XCB_NONE)
      return std::nullopt;
    return window;
  }

  std::optional<WindowFacts> describe(WindowId id) override {
    const auto window = static_cast<xcb_window_t>(id);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(mConn, xcb_get_window_attributes(mConn, window), nullptr));
    const auto rect = frameRect(id);
    if (!attributes || !rect)
      return std::nullopt;
    WindowFacts facts;
    facts.window = id;
    facts.rect = *rect;
    facts.pid = tirn::xcb::windowProcessId(mConn, window, mAtoms.wmPid).value_or(0);
    facts.ownProcess = facts.pid != 0 && facts.pid == static_cast<std::uint32_t>(getpid());
    facts.title = title(window);
    facts.exe = executableOf(facts.pid);
    facts.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    facts.minimized = has(cardinals(window, mAtoms.wmState, XCB_ATOM_ATOM), mAtoms.stateHidden);
    const auto types = cardinals(window, mAtoms.windowType, XCB_ATOM_ATOM);
    facts.shellWindow = has(types, mAtoms.typeDesktop) || has(types, mAtoms.typeDock);
    return facts;
  }

  std::optional<Rect> frameRect(WindowId id) override {
    const auto window = static_cast<xcb_window_t>(id);
    // All three requests go out before the first answer is read: one round
    // trip per move instead of three.
    const auto geometryCookie = xcb_get_geometry(mConn, window);
    const auto originCookie = xcb_translate_coordinates(mConn, window, mRoot, 0, 0);
    const auto extentsCookie =
        xcb_get_property(mConn, 0, window, mAtoms.frameExtents, XCB_ATOM_CARDINAL, 0, 4);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(mConn, geometryCookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(mConn, originCookie, nullptr));
    Reply<xcb_get_property_reply_t> extentsReply(
        xcb_get_property_reply(mConn, extentsCookie, nullptr));
    if (!geometry || !origin)
      return std::nullopt;
    // left, right, top, bottom of the window manager's decorations.
    auto extents = tirn::xcb::cardinalsOf(extentsReply.get(), XCB_ATOM_CARDINAL);
    if (extents.size() < 4)
      extents.assign(4, 0);
    const std::int64_t width = std::int64_t(geometry->width) + extents[0] + extents[1];
    const std::int64_t height = std::int64_t(geometry->height) + extents[2] + extents[3];
    return Rect{origin->dst_x - std::int32_t(extents[0]), origin->dst_y - std::int32_t(extents[2]),
                std::uint32_t(std::max<std::int64_t>(0, width)),
                std::uint32_t(std::max<std::int64_t>(0, height))};
  }

  ClassifyOptions classifyOptions() const override { return ClassifyOptions{true}; }

private:
  struct Source {
    GSource base;
    X11WindowSystem *self;
  };
  struct Atoms {
    xcb_atom_t activeWindow, wmPid, wmName, utf8String, frameExtents, wmState, stateHidden,
        windowType, typeDesktop, typeDock;
  };

  void internAtoms() {
    const auto atoms = tirn::xcb::internAtoms(
        mConn, {"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING",
                "_NET_FRAME_EXTENTS", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK"});
    // In the order of the members of Atoms.
    static_assert(sizeof(Atoms) == 10 * sizeof(xcb_atom_t));
    mAtoms = Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
                   atoms[5], atoms[6], atoms[7], atoms[8], atoms[9]};
  }

  std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    return tirn::xcb::readCardinals(mConn, window, property, type);
  }

  std::string title(xcb_window_t window) {
    if (auto utf8 = tirn::xcb::readText(mConn, window, mAtoms.wmName, mAtoms.utf8String))
      return tirn::validUtf8(*utf8);
    if (auto latin1 = tirn::xcb::readText(mConn, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
      return tirn::latin1ToUtf8(*latin1);
    return {};
  }

  static bool has(const std::vector<std::uint32_t> &list, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(list.begin(), list.end(), atom) != list.end();
  }

  // The executable's full path; empty when the process is gone or not ours
  // to look at.
  static std::string executableOf(std::uint32_t pid) {
    if (pid == 0)
      return {};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || std::size_t(n) >= target.size())
      return {};
    target.resize(std::size_t(n));
    return target;
  }

  bool ownPid(xcb_window_t window) {
    return tirn::xcb::windowProcessId(mConn, window, mAtoms.wmPid) ==
           static_cast<std::uint32_t>(getpid());
  }

  // The window of this process that holds the input focus (the one that
  // carries _NET_WM_PID: the focused window or its top level), if any.
  xcb_window_t ownFocusWindow() {
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr));
    // None and PointerRoot (1) are no window.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == mRoot)
      return XCB_NONE;
    if (ownPid(focus->focus))
      return focus->focus;
    const xcb_window_t top = topLevelOf(focus->focus);
    return top != XCB_NONE && ownPid(top) ? top : XCB_NONE;
  }

  // The child of the root window that holds `window` (its frame under a
  // reparenting window manager, else the window itself).
  xcb_window_t topLevelOf(xcb_window_t window) {
    for (int depth = 0; depth < 32 && window != XCB_NONE; ++depth) {
      Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(mConn, xcb_query_tree(mConn, window), nullptr));
      if (!tree)
        return XCB_NONE;
      if (tree->parent == mRoot || tree->parent == XCB_NONE)
        return window;
      window = tree->parent;
    }
    return XCB_NONE;
  }

  void selectInput(xcb_window_t window, std::uint32_t mask) {
    if (window != XCB_NONE)
      xcb_change_window_attributes(mConn, window, XCB_CW_EVENT_MASK, &mask);
  }

  // Moves our event selection to `window` and its frame. The masks are this
  // connection's own: the window's owner and the window manager keep theirs.
  void watch(xcb_window_t window) {
    const xcb_window_t frame = window == XCB_NONE ? XCB_NONE : topLevelOf(window);
    if (window == mWatched && frame == mWatchedFrame)
      return;
    if (mWatchedFrame != mWatched)
      selectInput(mWatchedFrame, 0);
    selectInput(mWatched, 0);
    mWatched = window;
    mWatchedFrame = frame;
    if (!mSource) // not started: nothing to deliver to
      return;
    selectInput(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (frame != window)
      selectInput(frame, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    xcb_flush(mConn);
  }

  void pull(bool fromSocket) {
    while (xcb_generic_event_t *raw =
               fromSocket ? xcb_poll_for_event(mConn) : xcb_poll_for_queued_event(mConn))
      mQueue.emplace_back(raw);
  }

  void handle(const xcb_generic_event_t &event) {
    switch (event.response_type & 0x7F) {
    case XCB_PROPERTY_NOTIFY: {
      const auto &e = reinterpret_cast<const xcb_property_notify_event_t &>(event);
      if ((e.window == mRoot && e.atom == mAtoms.activeWindow) ||
          (e.window == mWatched && e.atom == mAtoms.wmState))
        notifyForeground();
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto &e = reinterpret_cast<const xcb_configure_notify_event_t &>(event);
      if (mWatched != XCB_NONE && (e.window == mWatched || e.window == mWatchedFrame) &&
          mEvents.locationChanged)
        mEvents.locationChanged(mWatched);
      break;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_REPARENT_NOTIFY: {
      // The window field sits at the same place in all four events.
      const auto &e = reinterpret_cast<const xcb_map_notify_event_t &>(event);
      if (mWatched != XCB_NONE && (e.window == mWatched || e.window == mWatchedFrame)) {
        if ((event.response_type & 0x7F) != XCB_MAP_NOTIFY)
          mWatchedFrame = XCB_NONE; // found again by the next classification
        notifyForeground();
      }
      break;
    }
    default:
      break;
    }
  }

  void notifyForeground() {
    if (mEvents.foregroundChanged)
      mEvents.foregroundChanged();
  }

  void dispatchQueued() {
    // Handlers ask the server again, which may queue more events: those wait
    // for the next round of the loop.
    auto batch = std::move(mQueue);
    mQueue.clear();
    for (auto &event : batch) {
      if (!mSource)
        return; // stopped by a handler
      handle(*event);
    }
  }

  static gboolean prepareTrampoline(GSource *source, gint *timeout) {
    *timeout = -1;
    auto *self = reinterpret_cast<Source *>(source)->self;
    xcb_flush(self->mConn);
    self->pull(false);
    return !self->mQueue.empty();
  }

  static gboolean checkTrampoline(GSource *source) {
    auto *self = reinterpret_cast<Source *>(source)->self;
    if (g_source_query_unix_fd(source, self->mFdTag) & G_IO_IN)
      self->pull(true);
    return !self->mQueue.empty();
  }

  static gboolean dispatchTrampoline(GSource *source, GSourceFunc, gpointer) {
    auto *self = reinterpret_cast<Source *>(source)->self;
    try {
      self->dispatchQueued();
    } catch (...) {
      // A handler's failure must not unwind through GLib; the next event
      // classifies again.
    }
    if (xcb_connection_has_error(self->mConn)) {
      self->mSource = nullptr;
      g_source_unref(source);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  xcb_connection_t *mConn = nullptr;
  xcb_window_t mRoot = XCB_NONE;
  Atoms mAtoms{};
  // UI thread only, like every member below.
  GSource *mSource = nullptr;
  gpointer mFdTag = nullptr;
  WindowEvents mEvents;
  std::deque<Event> mQueue;
  xcb_window_t mWatched = XCB_NONE;
  xcb_window_t mWatchedFrame = XCB_NONE;
};

} // namespace

std::unique_ptr<WindowSystem> createWindowSystem() {
  return std::make_unique<X11WindowSystem>();
}

} // namespace tirnhud::attach
