// The Linux window shell: one GTK 3 window holding one WebKitGTK webview, on
// X11.
//
// The window is override-redirect: a window manager stacks a focused
// fullscreen game above any "keep above" window it manages, but never above
// an unmanaged window raised by its owner. The price is that the window
// manager never activates it, so the panel takes the keyboard focus itself
// (XSetInputFocus) and hands it back with a _NET_ACTIVE_WINDOW request.
#include "platform/x11.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell.hpp"

#include <tirn/error.hpp>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

namespace tirnhud {

namespace {

constexpr const char *kPageScheme = "tirnhud";
constexpr const char *kPageHost = "app";
// Must match the signal detail "::tirnHost" connected in createWindow, since the script message
// handler is registered under this name.
constexpr const char *kHandlerName = "tirnHost";
constexpr const char *kCacheScheme = "hudcache";
// Events per evaluated script: large enough to amortise the evaluation,
// small enough that one batch never stalls the page for long.
constexpr std::size_t kMaxEventsPerBatch = 2048;

// Lets unique_ptr drop one GObject reference; the null check allows an empty GRef to be reset or
// destroyed.
template <class T> struct GObjectDeleter {
  void operator()(T *p) const {
    if (p)
      g_object_unref(p);
  }
};
template <class T> using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// The path part of a URL, still percent-encoded and without query/fragment.
std::string urlPath(std::string_view uri) {
  auto scheme = uri.find("://");
  std::size_t start = 0;
  if (scheme != std::string_view::npos) {
    start = uri.find('/', scheme + 3);
    if (start == std::string_view::npos)
      return {};
  } else if (auto colon = uri.find(':'); colon != std::string_view::npos) {
    start = colon + 1;
  }
  auto end = uri.find_first_of("?#", start);
  return std::string(uri.substr(start, end == std::string_view::npos ? uri.npos : end - start));
}

// The body moves to the heap, and the GBytes frees it when the stream drops its last reference, so
// the data outlives this call without a copy. Content-Type is both set on the response and kept
// among the headers. Called on the UI thread only, directly or through finishOnUi.
void finishRequest(WebKitURISchemeRequest *request, SchemeResponse response) {
  auto *body = new std::string(std::move(response.body));
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string *>(p); }, body);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gsize size = g_bytes_get_size(bytes);
  // The stream holds its own reference to bytes, so this one is dropped as soon as the size is
  // read.
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto &[name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

class GtkShell;

// Lets objects that may outlive the shell (responders on reader threads)
// find out whether it still exists.
struct Lifeline {
  // finish holds this lock for its whole call into the shell, and the destructor clears shell
  // under it. A responder therefore sees either a live shell for the entire call or none at all.
  std::mutex lock;
  GtkShell *shell = nullptr; // guarded by lock; cleared by ~GtkShell
};

// Answers one custom-scheme request from any thread; the answer is finished
// on the UI thread.
class GtkResponder final : public SchemeResponder {
public:
  // Takes its own reference to the request, since a handler may keep the responder past the scheme
  // callback and answer from another thread.
  GtkResponder(std::shared_ptr<Lifeline> lifeline, WebKitURISchemeRequest *request)
      : mLifeline(std::move(lifeline)), mRequest(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {
  }
  // A responder dropped without answering still completes the request with an empty 500, so the
  // page's request never hangs. exchange makes sure only one of respond and the destructor
  // finishes it.
  ~GtkResponder() override {
    if (!mAnswered.exchange(true))
      finish(SchemeResponse{500, {{"Cache-Control", "no-store"}}, {}});
  }
  void respond(SchemeResponse response) override {
    if (!mAnswered.exchange(true))
      finish(std::move(response));
  }

private:
  void finish(SchemeResponse response);
  std::shared_ptr<Lifeline> mLifeline;
  WebKitURISchemeRequest *mRequest; // owned reference, released on the UI thread
  std::atomic<bool> mAnswered{false};
};

class GtkShell final : public Shell, public WindowControl {
public:
  // GDK is held to the X11 backend before GTK starts, because the window code uses Xlib directly
  // on this display. The constructing thread becomes the UI thread that isUiThread and finishOnUi
  // test against.
  GtkShell() {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
      throw tirn::Error("could not open the X display (is DISPLAY set?)");
    mUiThread = std::this_thread::get_id();
    mDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    mLifeline->shell = this;
  }

  // The lifeline is cleared first, so responders stop handing answers to this shell. The queues
  // are then closed and their idle sources removed, so no callback later runs on a freed this.
  // Signal handlers bound to this are disconnected before the window, which owns the view, is
  // destroyed. Dropped tasks are destroyed outside the queue lock.
  ~GtkShell() override {
    {
      std::lock_guard lock(mLifeline->lock);
      mLifeline->shell = nullptr;
    }
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mQueueLock);
      mClosed = true;
      dropped.swap(mTasks);
      mEvents.clear();
      if (mTasksSource)
        g_source_remove(mTasksSource);
      if (mEventsSource)
        g_source_remove(mEventsSource);
      mTasksSource = mEventsSource = 0;
    }
    if (mContent)
      g_signal_handlers_disconnect_by_data(mContent.get(), this);
    if (mView)
      g_signal_handlers_disconnect_by_data(mView, this);
    if (mWindow) {
      g_signal_handlers_disconnect_by_data(mWindow, this);
      gtk_widget_destroy(mWindow);
    }
  }

  // ---- Shell
  void setLog(LogFn log) override { mLog = std::move(log); }
  void setEmbeddedFiles(EmbeddedFiles files) override { mFiles = std::move(files); }
  void setCommandHandler(CommandHandler handler) override { mCommands = std::move(handler); }
  void setLoadHandler(LoadHandler handler) override { mOnLoad = std::move(handler); }

  // Handlers set before createWindow are only stored and get registered there; later ones are
  // registered on the context at once. Registering a scheme again replaces its stored handler.
  void registerScheme(const std::string &scheme, std::shared_ptr<SchemeHandler> handler) override {
    if (scheme == kPageScheme)
      throw tirn::Error("the scheme '" + scheme + "' is reserved for the page");
    mSchemes[scheme] = std::move(handler);
    if (mContext)
      registerSchemeOnContext(scheme);
  }

  void createWindow(const WindowOptions &options) override;
  WindowControl &window() override {
    if (!mWindow)
      throw tirn::Error("the window has not been created");
    return *this;
  }

  void loadPage(const std::string &path) override {
    webkit_web_view_load_uri(mView, pageUrl(path).c_str());
  }

  // Callable from any thread. Events queue under the lock, and an idle source is added only when
  // none is pending, so a burst of emits costs one flush. After close it returns false and the
  // event is dropped.
  bool emit(const std::string &event, Json payload) override {
    std::lock_guard lock(mQueueLock);
    if (mClosed)
      return false;
    mEvents.emplace_back(event, std::move(payload));
    if (!mEventsSource)
      mEventsSource =
          g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::flushEventsThunk, this, nullptr);
    return true;
  }

  // Tasks run at G_PRIORITY_HIGH_IDLE, a lower priority than the default-priority event flush, so
  // a flush already pending is handled first. After close it returns false and the task is never
  // run.
  bool dispatch(std::function<void()> task) override {
    std::lock_guard lock(mQueueLock);
    if (mClosed)
      return false;
    mTasks.push_back(std::move(task));
    if (!mTasksSource)
      mTasksSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GtkShell::runTasksThunk, this, nullptr);
    return true;
  }

  bool isUiThread() const override { return std::this_thread::get_id() == mUiThread; }

  // A quit before run sets mQuitEarly, so gtk_main is never entered. Once the loop ends, the
  // queues are closed, so emit and dispatch return false from then on.
  int run() override {
    if (!mQuitEarly.load())
      gtk_main();
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mQueueLock);
      mClosed = true;
      dropped.swap(mTasks);
      mEvents.clear();
    }
    dropped.clear(); // destroyed unrun: waiters see a broken promise
    return mExitCode.load();
  }

  // On the UI thread it quits the running loop directly. From another thread, a high-priority idle
  // source does the quit on the UI thread, because GTK is only called there. With no loop running,
  // only mQuitEarly takes effect.
  void quit(int exitCode) override {
    mExitCode = exitCode;
    mQuitEarly = true;
    if (isUiThread()) {
      if (gtk_main_level() > 0)
        gtk_main_quit();
      return;
    }
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
          if (gtk_main_level() > 0)
            gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }

  std::string engineVersion() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  std::vector<std::string> schemeSources(const std::string &scheme) const override {
    // WebKitGTK presents custom schemes as they are: the bare scheme source
    // matches every URL of the scheme; the explicit host form is the one
    // the page's cacheUrl() produces.
    return {scheme + ":", scheme + "://localhost"};
  }

  std::vector<std::string> commandChannelSources() const override {
    return {}; // script messages are not network requests
  }

  std::string pageUrl(const std::string &path) const override {
    std::string clean = path;
    while (!clean.empty() && clean.front() == '/')
      clean.erase(clean.begin());
    return std::string(kPageScheme) + "://" + kPageHost + "/" + clean;
  }

  // ---- WindowControl
  NativeWindow handle() const override { return mXid; }

  // No window manager stacks this override-redirect window, so it is raised by hand. The sync
  // waits until the server has handled the requests, so the X queries in isVisible and the like
  // see the change.
  void show() override {
    gtk_widget_show(mWindow);
    XRaiseWindow(mDisplay, mXid);
    gdk_display_sync(gdk_display_get_default());
  }

  void hide() override {
    gtk_widget_hide(mWindow);
    gdk_display_sync(gdk_display_get_default());
  }

  bool isVisible() override { return x11::isViewable(mDisplay, mXid); }
  bool isAlwaysOnTop() override { return x11::isTopmost(mDisplay, mXid); }
  bool isFocused() override { return x11::hasInputFocus(mDisplay, mXid); }

  // Both hints are set together, so the window neither accepts focus nor takes it when mapped.
  void setFocusable(bool focusable) override {
    gtk_window_set_accept_focus(GTK_WINDOW(mWindow), focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(mWindow), focusable);
  }

  bool focusable() override { return gtk_window_get_accept_focus(GTK_WINDOW(mWindow)); }

  // An empty input region lets pointer events pass to the windows below, and nullptr restores the
  // default shape. After the sync, the state is read back from the server, and a mismatch throws.
  void setPointerPassThrough(bool passThrough) override {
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

  // Zero input-shape rectangles mean the window takes no pointer input.
  bool pointerPassThrough() override { return x11::inputShapeRectangles(mDisplay, mXid) == 0; }

  // Returns an empty Rect when the geometry cannot be read.
  Rect outerRect() override {
    auto rect = x11::rootRect(mDisplay, mXid);
    return rect ? *rect : Rect{};
  }

  double scaleFactor() override {
    return gdk_window_get_scale_factor(gtk_widget_get_window(mWindow));
  }

  // rect is in device pixels. GTK gets logical units (1920 wide at scale 2 gives 960, never below
  // 1), while the X window gets the device values directly.
  void moveResize(const Rect &rect) override {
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

  // Goes only through GTK, dividing by the scale: x = 1000 at scale 2 becomes 500.
  void setPosition(std::int32_t x, std::int32_t y) override {
    int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
    gtk_window_move(GTK_WINDOW(mWindow), x / scale, y / scale);
    gdk_display_sync(gdk_display_get_default());
  }

  // Sizes are divided by the scale and kept at least 1, so a width of 1 at scale 2 stays 1 rather
  // than 0.
  void setSize(std::uint32_t width, std::uint32_t height) override {
    int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
    gtk_window_resize(GTK_WINDOW(mWindow), std::max<int>(1, width / scale),
                      std::max<int>(1, height / scale));
    gdk_display_sync(gdk_display_get_default());
  }

  // Forces the view's allocation to the window's outer size in logical units and answers the
  // view's allocation in device pixels. When the outer rect is empty, nothing is forced and the
  // current size is answered.
  std::pair<int, int> refitWebview() override {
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

  // Needed because the window manager never activates this window. With RevertToPointerRoot, focus
  // goes back to the pointer root once this window stops being viewable. grab_focus then gives the
  // webview GTK's keyboard focus inside the window.
  void focus() override {
    if (!x11::isViewable(mDisplay, mXid))
      throw tirn::Error("the HUD window is not shown, so it cannot take the focus");
    x11::ErrorTrap trap(mDisplay);
    XRaiseWindow(mDisplay, mXid);
    XSetInputFocus(mDisplay, mXid, RevertToPointerRoot, CurrentTime);
    if (int code = trap.error())
      throw tirn::Error("XSetInputFocus failed (X error " + std::to_string(code) + ")");
    gtk_widget_grab_focus(GTK_WIDGET(mView));
  }

  void raiseToTop() override {
    x11::ErrorTrap trap(mDisplay);
    XRaiseWindow(mDisplay, mXid);
    if (int code = trap.error())
      throw tirn::Error("XRaiseWindow failed (X error " + std::to_string(code) + ")");
  }

  // GDK geometry is logical, so it is multiplied by the monitor's scale to compare with the
  // device-pixel bounds from x11::monitors. The name comes from the system monitor with equal
  // bounds (the last one, if several match), or otherwise from GDK's model string.
  std::vector<ShellMonitor> monitors() override {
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

  std::vector<SystemMonitor> systemMonitors() override {
    return x11::monitors(mDisplay, gdk_window_get_scale_factor(gtk_widget_get_window(mWindow)));
  }

  // nullopt when x11::activeWindow reports no active window.
  std::optional<NativeWindow> foregroundWindow() override {
    auto w = x11::activeWindow(mDisplay);
    if (!w)
      return std::nullopt;
    return static_cast<NativeWindow>(*w);
  }

  // The HUD's own window is unmanaged and takes focus itself, and a focus failure becomes false.
  // Any other window gets a _NET_ACTIVE_WINDOW request naming the HUD window as its source.
  bool activateWindow(NativeWindow window) override {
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

  bool windowExists(NativeWindow window) override {
    return x11::windowExists(mDisplay, static_cast<Window>(window));
  }

  void setScaleChangedHandler(std::function<void(double)> handler) override {
    mOnScale = std::move(handler);
  }

  // Called from GtkResponder on any thread.
  void finishOnUi(WebKitURISchemeRequest *request, SchemeResponse response) {
    auto task = [request, response = std::move(response)]() mutable {
      finishRequest(request, std::move(response));
      g_object_unref(request);
    };
    if (isUiThread()) {
      task();
      return;
    }
    // After the loop has ended nobody waits for the answer; the request
    // reference is then left to process exit.
    dispatch(std::move(task));
  }

private:
  void warn(const std::string &text) {
    if (mLog)
      mLog(Severity::Warn, text);
  }

  // One static callback serves every scheme, so the heap pair carries the shell and the scheme
  // name. WebKit deletes the pair through the destroy notify. The scheme is marked secure and
  // CORS-enabled like the page's own scheme.
  void registerSchemeOnContext(const std::string &scheme) {
    auto *holder = new std::pair<GtkShell *, std::string>(this, scheme);
    webkit_web_context_register_uri_scheme(
        mContext, scheme.c_str(), &GtkShell::onSchemeRequest, holder,
        [](gpointer p) { delete static_cast<std::pair<GtkShell *, std::string> *>(p); });
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(mContext);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  // No exception may pass through this C callback. A failing handler is logged, and the request is
  // still completed with an empty 500.
  static void onSchemeRequest(WebKitURISchemeRequest *request, gpointer data) {
    auto *holder = static_cast<std::pair<GtkShell *, std::string> *>(data);
    try {
      holder->first->handleScheme(holder->second, request);
    } catch (const std::exception &e) {
      holder->first->warn("scheme handler failed: " + std::string(e.what()));
      finishRequest(request, SchemeResponse{500, {{"Cache-Control", "no-store"}}, {}});
    }
  }

  // The page scheme is served from the embedded files here. Other schemes go to their handler
  // together with a responder that may answer later from any thread. An unknown scheme or a null
  // handler gets 404.
  void handleScheme(const std::string &scheme, WebKitURISchemeRequest *request) {
    const char *uri = webkit_uri_scheme_request_get_uri(request);
    const char *method = webkit_uri_scheme_request_get_http_method(request);
    if (scheme == kPageScheme) {
      servePage(request, uri ? uri : "", method ? method : "GET");
      return;
    }
    auto it = mSchemes.find(scheme);
    if (it == mSchemes.end() || !it->second) {
      finishRequest(request, SchemeResponse{404, {{"Cache-Control", "no-store"}}, {}});
      return;
    }
    SchemeRequest req;
    req.method = method ? method : "GET";
    req.uri = uri ? uri : "";
    req.path = urlPath(req.uri);
    WebKitWebView *from = webkit_uri_scheme_request_get_web_view(request);
    // A label is given only to requests from this shell's own view; other requests get an empty
    // label.
    req.webviewLabel = (from && from == mView) ? mOptions.label : std::string();
    it->second->handle(std::move(req), std::make_shared<GtkResponder>(mLifeline, request));
  }

  void servePage(WebKitURISchemeRequest *request, const std::string &uri,
                 const std::string &method) {
    std::string path = urlPath(uri);
    char *decoded = g_uri_unescape_string(path.c_str(), nullptr);
    std::string key = decoded ? decoded : "";
    g_free(decoded);
    while (!key.empty() && key.front() == '/')
      key.erase(key.begin());
    if (key.empty())
      key = "index.html";
    auto file = mFiles.find(key);
    // Only the page itself may load page files, and only by GET.
    std::string host = uri.substr(0, uri.find('/', std::string(kPageScheme).size() + 3));
    if (method != "GET" || file == mFiles.end() ||
        host != std::string(kPageScheme) + "://" + kPageHost) {
      finishRequest(request, SchemeResponse{
                                 method != "GET" ? 405 : 404, {{"Cache-Control", "no-store"}}, {}});
      return;
    }
    SchemeResponse answer;
    answer.status = 200;
    answer.headers = {{"Content-Type", file->second.mime},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
    if (!mOptions.contentSecurityPolicy.empty())
      answer.headers.emplace_back("Content-Security-Policy", mOptions.contentSecurityPolicy);
    // The body is copied from the embedded file, since finishRequest takes ownership of the string
    // it is given.
    answer.body.assign(file->second.bytes);
    finishRequest(request, std::move(answer));
  }

  // True for URLs of the embedded page (its private scheme and host).
  static bool isPageUrl(const char *uri) {
    std::string origin = std::string(kPageScheme) + "://" + kPageHost + "/";
    return uri && std::string_view(uri).substr(0, origin.size()) == origin;
  }

  // The webview only ever shows the embedded page: navigation elsewhere and
  // new windows are refused, so the command channel serves nothing else.
  static gboolean onDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    // Response decisions (what to do with a fetched resource) are left to WebKit. Only a
    // navigation action to the page origin is let through, so every new-window request is refused,
    // even one for a page URL.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return FALSE;
    auto *action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isPageUrl(uri))
      return FALSE; // default handling: load it
    static_cast<GtkShell *>(data)->warn(std::string("refused navigation to ") +
                                        (uri ? uri : "an unknown address"));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The message text is JSON {command, args}, and args defaults to an empty object. Any failure,
  // including bad JSON, a missing handler or a throwing command, becomes the reply's error
  // message, which the bridge turns into a rejected promise carrying that text. TRUE tells WebKit
  // the reply was handled.
  static gboolean onScriptMessage(WebKitUserContentManager *, JSCValue *value,
                                  WebKitScriptMessageReply *reply, gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    // Uses the view's current URI, so messages are refused while the view shows anything other
    // than the page.
    if (!isPageUrl(webkit_web_view_get_uri(self->mView))) {
      webkit_script_message_reply_return_error_message(
          reply, "commands are only accepted from the HUD page");
      return TRUE;
    }
    std::string text;
    {
      char *raw = jsc_value_to_string(value);
      text = raw ? raw : "";
      g_free(raw);
    }
    std::string answer;
    std::string error;
    bool ok = false;
    try {
      Json message = Json::parse(text);
      if (!message.is_object() || !message.contains("command") || !message["command"].is_string())
        throw tirn::Error("malformed command message");
      if (!self->mCommands)
        throw tirn::Error("no command handler");
      Json args = message.value("args", Json::object());
      Json result = self->mCommands(message["command"].get<std::string>(), args);
      // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so
      // jsc_value_new_from_json always gets valid JSON back.
      answer = result.dump(-1, ' ', false, Json::error_handler_t::replace);
      ok = true;
    } catch (const std::exception &e) {
      error = e.what();
    } catch (...) {
      error = "unknown error";
    }
    if (ok) {
      JSCContext *context = jsc_value_get_context(value);
      JSCValue *result = jsc_value_new_from_json(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(reply, error.c_str());
    }
    return TRUE;
  }

  static gboolean runTasksThunk(gpointer data) {
    static_cast<GtkShell *>(data)->runTasks();
    return G_SOURCE_REMOVE;
  }

  // The queue is swapped out under the lock and run without it, so a task may dispatch again.
  // Because mTasksSource was reset, that arms a new idle source. A throwing task is logged, and
  // the remaining tasks still run.
  void runTasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mQueueLock);
      tasks.swap(mTasks);
      mTasksSource = 0;
    }
    for (auto &task : tasks) {
      try {
        task();
      } catch (const std::exception &e) {
        warn(std::string("UI task failed: ") + e.what());
      } catch (...) {
        warn("UI task failed");
      }
    }
  }

  static gboolean flushEventsThunk(gpointer data) {
    static_cast<GtkShell *>(data)->flushEvents();
    return G_SOURCE_REMOVE;
  }

  // Takes at most 2048 events per call and re-arms itself while any remain, so 5000 queued events
  // go out as three scripts over three idle passes. The evaluation is fire-and-forget: no result
  // or error is collected.
  void flushEvents() {
    std::vector<std::pair<std::string, Json>> batch;
    {
      std::lock_guard lock(mQueueLock);
      std::size_t n = std::min(mEvents.size(), kMaxEventsPerBatch);
      batch.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(mEvents.front()));
        mEvents.pop_front();
      }
      mEventsSource = mEvents.empty() ? 0
                                      : g_idle_add_full(G_PRIORITY_DEFAULT,
                                                        &GtkShell::flushEventsThunk, this, nullptr);
    }
    if (batch.empty() || !mView)
      return;
    Json array = Json::array();
    for (auto &[event, payload] : batch)
      array.push_back(Json::array({event, std::move(payload)}));
    std::string script =
        eventBatchScript(array.dump(-1, ' ', false, Json::error_handler_t::replace));
    webkit_web_view_evaluate_javascript(mView, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // WebKit reports load-failed before the finishing load-changed, so mLoadFailed keeps a failed
  // load from also being reported as a success.
  static void onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    if (event == WEBKIT_LOAD_STARTED)
      self->mLoadFailed = false;
    if (event == WEBKIT_LOAD_FINISHED && !self->mLoadFailed && self->mOnLoad)
      self->mOnLoad(true, {});
  }

  static gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error,
                               gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    self->mLoadFailed = true;
    std::string text = std::string("could not load ") + (uri ? uri : "the page") + ": " +
                       (error && error->message ? error->message : "unknown error");
    if (self->mOnLoad)
      self->mOnLoad(false, text);
    // FALSE leaves the event to other handlers and WebKit's default handling.
    return FALSE;
  }

  static void onWebProcessTerminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    static_cast<GtkShell *>(data)->warn(
        std::string("the web process ended (") +
        (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated") + ")");
  }

  // GTK notifies scale-factor on the window, and the handler gets the new value read back through
  // scaleFactor.
  static void onScaleNotify(GObject *, GParamSpec *, gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    if (self->mOnScale)
      self->mOnScale(self->scaleFactor());
  }

  friend class GtkResponder;

  // Created with the shell and shared with each responder, so it stays alive while any responder
  // holds it, even after the shell is gone.
  std::shared_ptr<Lifeline> mLifeline = std::make_shared<Lifeline>();
  GRef<WebKitUserContentManager> mContent;
  LogFn mLog;
  WindowOptions mOptions;
  EmbeddedFiles mFiles;
  CommandHandler mCommands;
  LoadHandler mOnLoad;
  std::map<std::string, std::shared_ptr<SchemeHandler>> mSchemes;
  std::function<void(double)> mOnScale;
  bool mLoadFailed = false;

  // UI thread only.
  std::thread::id mUiThread;
  Display *mDisplay = nullptr;
  GtkWidget *mWindow = nullptr;
  WebKitWebView *mView = nullptr;
  WebKitWebContext *mContext = nullptr; // = mContextRef
  GRef<WebKitWebContext> mContextRef;   // released after the window
  Window mXid = None;

  // This lock is taken by emit and dispatch on any thread, and by runTasks, flushEvents, run and
  // the destructor on the UI thread.
  std::mutex mQueueLock; // guards the members below
  std::deque<std::function<void()>> mTasks;
  std::deque<std::pair<std::string, Json>> mEvents;
  guint mTasksSource = 0;  // pending idle source running mTasks, or 0
  guint mEventsSource = 0; // pending idle source flushing mEvents, or 0
  // Set by run after the loop and by the destructor; once true, emit and dispatch refuse.
  bool mClosed = false;

  // These are atomic because quit may be called from any thread while run reads them.
  std::atomic<int> mExitCode{0};
  std::atomic<bool> mQuitEarly{false};
};

// Holding the lifeline lock through finishOnUi keeps the destructor from clearing the shell while
// the task is being queued. The task is then either run by the loop or dropped when the queue
// closes.
void GtkResponder::finish(SchemeResponse response) {
  std::lock_guard lock(mLifeline->lock);
  // Without the shell nobody waits for the answer any more; the request's
  // reference is then left to process exit (it may only be released on the
  // UI thread).
  if (mLifeline->shell)
    mLifeline->shell->finishOnUi(mRequest, std::move(response));
}

// The context and its schemes exist before the view that uses them. The user script and the
// message handler are on the content manager before the view is made. The window is realized
// before override-redirect is set. mContext is kept as a raw pointer so registerSchemeOnContext
// can use it, and the owning references move into members at the end.
void GtkShell::createWindow(const WindowOptions &options) {
  if (mWindow)
    throw tirn::Error("the window exists already");
  mOptions = options;

  GRef<WebKitWebsiteDataManager> data;
  // With a data folder, site data and cache are kept under it, the cache in its "cache" subfolder;
  // without one, all of it lives in memory only.
  if (options.dataFolder) {
    std::string base = options.dataFolder->string();
    std::string cache = (*options.dataFolder / "cache").string();
    data.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  mContext = context.get();
  webkit_web_context_set_cache_model(mContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The page's own scheme, then the host's (the "hudcache" images).
  auto *holder = new std::pair<GtkShell *, std::string>(this, kPageScheme);
  webkit_web_context_register_uri_scheme(
      mContext, kPageScheme, &GtkShell::onSchemeRequest, holder,
      [](gpointer p) { delete static_cast<std::pair<GtkShell *, std::string> *>(p); });
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(mContext);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  for (const auto &[scheme, handler] : mSchemes)
    registerSchemeOnContext(scheme);

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridgeScript(kHandlerName, kCacheScheme);
  // The script is injected into the top frame only, at document start, so tirnHost exists before
  // any page script runs.
  WebKitUserScript *user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user);
  webkit_user_script_unref(user);
  // The detail in the signal name limits it to messages for the tirnHost handler. It is connected
  // before the handler is registered, so no message arrives unhandled.
  g_signal_connect(content.get(), "script-message-with-reply-received::tirnHost",
                   G_CALLBACK(&GtkShell::onScriptMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), kHandlerName, nullptr))
    throw tirn::Error("could not register the page's command channel");

  GRef<WebKitSettings> settings(webkit_settings_new());
  // Developer tools, clipboard access and file-URL access are all off. Console messages go to
  // stdout only when TIRNHUD_WEB_CONSOLE is set, to any value.
  g_object_set(settings.get(), "enable-developer-extras", FALSE, "javascript-can-access-clipboard",
               FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE,
               "enable-write-console-messages-to-stdout",
               g_getenv("TIRNHUD_WEB_CONSOLE") ? TRUE : FALSE, nullptr);

  mView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", mContext,
                                       "user-content-manager", content.get(), "settings",
                                       settings.get(), nullptr));
  // A transparent view background combined with the RGBA visual below lets whatever is behind the
  // window show wherever the page draws nothing.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(mView, &clear);
  g_signal_connect(mView, "load-changed", G_CALLBACK(&GtkShell::onLoadChanged), this);
  g_signal_connect(mView, "load-failed", G_CALLBACK(&GtkShell::onLoadFailed), this);
  g_signal_connect(mView, "decide-policy", G_CALLBACK(&GtkShell::onDecidePolicy), this);
  g_signal_connect(mView, "web-process-terminated", G_CALLBACK(&GtkShell::onWebProcessTerminated),
                   this);

  mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *window = GTK_WINDOW(mWindow);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // The default size is set in logical units before realizing; createWindow resizes again once the
  // view is shown.
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_widget_set_app_paintable(mWindow, TRUE);
  GdkScreen *screen = gtk_widget_get_screen(mWindow);
  if (GdkVisual *rgba = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(mWindow, rgba);
  else
    warn("no RGBA visual: the HUD window cannot be transparent");
  gtk_container_add(GTK_CONTAINER(mWindow), GTK_WIDGET(mView)); // the window owns the view
  g_signal_connect(mWindow, "notify::scale-factor", G_CALLBACK(&GtkShell::onScaleNotify), this);
  // Closing through the window system ends nothing: tirnApp owns the
  // process.
  g_signal_connect(mWindow, "delete-event",
                   G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) { return TRUE; }), nullptr);

  // Realizing creates the X window without mapping it, so override-redirect is in place before the
  // first map, and the XID is available for the Xlib calls.
  gtk_widget_realize(mWindow);
  GdkWindow *gdkWindow = gtk_widget_get_window(mWindow);
  if (!gdkWindow)
    throw tirn::Error("the HUD window has no native window");
  gdk_window_set_override_redirect(gdkWindow, TRUE);
  mXid = GDK_WINDOW_XID(gdkWindow);
  // Only the view is shown; the window itself stays unmapped until show().
  gtk_widget_show(GTK_WIDGET(mView));
  gtk_window_resize(window, options.width, options.height);
  mContextRef = std::move(context);
  mContent = std::move(content);
}

} // namespace

// Construction initializes GTK on the calling thread, which becomes the UI thread, and throws when
// no X display can be opened.
std::unique_ptr<Shell> createShell() {
  return std::make_unique<GtkShell>();
}

} // namespace tirnhud
