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
#include "shell/loop_gtk.hpp"
#include "shell/scheme_gtk.hpp"
#include "shell/shell.hpp"
#include "shell/window_x11.hpp"

#include <tirn/error.hpp>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace tirnhud {

namespace {

constexpr const char *kHandlerName = "tirnHost";
// Events per evaluated script: large enough to amortise the evaluation,
// small enough that one batch never stalls the page for long.
constexpr std::size_t kMaxEventsPerBatch = 2048;
// The web process's memory limit and how often it measures itself. The page
// needs a fraction of the limit (WebKit starts releasing caches at a third
// of it); a measurement reads the whole of /proc/self/smaps, so it runs
// once a minute rather than WebKit's default twice.
constexpr guint kWebMemoryLimitMiB = 512;
constexpr double kWebMemoryPollSeconds = 60;

class GtkShell final : public Shell {
public:
  GtkShell() {
    gdk_set_allowed_backends("x11");
    // WebKit's system-wide memory monitor in this process wakes every few
    // seconds and reads /proc/meminfo a byte at a time; an overlay that sits
    // over a game for hours must sleep while nothing changes. The web
    // process watches its own memory instead (createWindow). Set before any
    // WebKit object exists, while no other thread reads the environment.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    // The page's scripts are short event handlers: the baseline JIT runs
    // them well, and the optimising tiers' compiles cost more processor
    // time during speaking churn (and keep running after it) than they
    // save, and some 10 MiB of memory in the web process, which inherits
    // this environment.
    g_setenv("JSC_useDFGJIT", "false", FALSE);
    if (!gtk_init_check(nullptr, nullptr))
      throw tirn::Error("could not open the X display (is DISPLAY set?)");
    mLifeline->shell = this;
  }

  ~GtkShell() override {
    {
      std::lock_guard lock(mLifeline->lock);
      mLifeline->shell = nullptr;
    }
    mLoop.close();
    closeEvents();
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
  void setLog(LogFn log) override {
    mLoop.setLog(log);
    mLog = std::move(log);
  }
  void setEmbeddedFiles(EmbeddedFiles files) override { mFiles = std::move(files); }
  void setCommandHandler(CommandHandler handler) override { mCommands = std::move(handler); }
  void setLoadHandler(LoadHandler handler) override { mOnLoad = std::move(handler); }

  void setCacheHandler(std::shared_ptr<SchemeHandler> handler) override {
    mCacheHandler = std::move(handler);
  }

  void createWindow(const WindowOptions &options) override;
  WindowControl &window() override {
    if (!mX11)
      throw tirn::Error("the window has not been created");
    return *mX11;
  }
  DesktopQueries &desktop() override {
    if (!mDesktop)
      throw tirn::Error("the window has not been created");
    return *mDesktop;
  }

  void loadPage(const std::string &path) override {
    webkit_web_view_load_uri(mView, pageUrl(path).c_str());
  }

  bool emit(const std::string &event, Json payload) override {
    std::lock_guard lock(mEventsLock);
    if (mEventsClosed)
      return false;
    mEvents.emplace_back(event, std::move(payload));
    if (!mEventsSource)
      mEventsSource =
          g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::flushEventsThunk, this, nullptr);
    return true;
  }

  bool dispatch(std::function<void()> task) override { return mLoop.dispatch(std::move(task)); }
  bool dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    return mLoop.dispatchAfter(delay, std::move(task));
  }
  bool isUiThread() const override { return mLoop.isUiThread(); }
  int run() override {
    const int code = mLoop.run();
    closeEvents();
    return code;
  }
  void quit(int exitCode) override { mLoop.quit(exitCode); }

  // WebKitGTK has no custom environment and no reputation service.
  EngineFacts engineFacts() const override { return {}; }
  std::string engineVersion() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  std::vector<std::string> cacheSources() const override {
    // WebKitGTK presents custom schemes as they are: the bare scheme source
    // matches every URL of the scheme; the explicit host form is the one
    // the page's cacheUrl() produces.
    return {std::string(kCacheScheme) + ":", cacheBase()};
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

private:
  void warn(const std::string &text) noexcept {
    try {
      if (mLog)
        mLog(Severity::Warn, text);
    } catch (...) {
    }
  }

  // The body of a C callback: nothing may unwind into the toolkit, so a
  // failure is logged and the callback answers `fallback`.
  template <class R, class F> R guarded(const char *what, R fallback, F &&body) noexcept {
    try {
      return body();
    } catch (const std::exception &e) {
      warn(std::string(what) + " failed: " + e.what());
    } catch (...) {
      warn(std::string(what) + " failed");
    }
    return fallback;
  }

  // The cache URLs' base, as the page's cacheUrl() makes them.
  static std::string cacheBase() { return std::string(kCacheScheme) + "://localhost"; }

  void registerSchemeOnContext(const char *scheme) {
    auto *holder = new std::pair<GtkShell *, std::string>(this, scheme);
    webkit_web_context_register_uri_scheme(
        mContext, scheme, &GtkShell::onSchemeRequest, holder,
        [](gpointer p) { delete static_cast<std::pair<GtkShell *, std::string> *>(p); });
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(mContext);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  static void onSchemeRequest(WebKitURISchemeRequest *request, gpointer data) {
    auto *holder = static_cast<std::pair<GtkShell *, std::string> *>(data);
    const bool handled = holder->first->guarded("scheme handler", false, [&] {
      holder->first->handleScheme(holder->second, request);
      return true;
    });
    if (!handled)
      holder->first->guarded("scheme handler", false, [&] {
        finishRequest(request, SchemeResponse{500, {{"Cache-Control", "no-store"}}, {}});
        return true;
      });
  }

  void handleScheme(const std::string &scheme, WebKitURISchemeRequest *request) {
    const char *uri = webkit_uri_scheme_request_get_uri(request);
    const char *method = webkit_uri_scheme_request_get_http_method(request);
    if (scheme == kPageScheme) {
      servePage(request, uri ? uri : "", method ? method : "GET", mFiles,
                mOptions.contentSecurityPolicy);
      return;
    }
    if (!mCacheHandler) {
      finishRequest(request, SchemeResponse{404, {{"Cache-Control", "no-store"}}, {}});
      return;
    }
    SchemeRequest req;
    req.method = method ? method : "GET";
    req.uri = uri ? uri : "";
    WebKitWebView *from = webkit_uri_scheme_request_get_web_view(request);
    req.webviewLabel = (from && from == mView) ? mOptions.label : std::string();
    mCacheHandler->handle(std::move(req), std::make_shared<GtkResponder>(mLifeline, request));
  }

  // The webview only ever shows the embedded page: navigation elsewhere and
  // new windows are refused, so the command channel serves nothing else.
  static gboolean onDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    return self->guarded("navigation policy", FALSE,
                         [&] { return self->decidePolicy(decision, type); });
  }

  gboolean decidePolicy(WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return FALSE;
    auto *action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isPageUrl(uri))
      return FALSE; // default handling: load it
    warn(std::string("refused navigation to ") + (uri ? uri : "an unknown address"));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean onScriptMessage(WebKitUserContentManager *, JSCValue *value,
                                  WebKitScriptMessageReply *reply, gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    return self->guarded("page command", TRUE, [&] { return self->scriptMessage(value, reply); });
  }

  gboolean scriptMessage(JSCValue *value, WebKitScriptMessageReply *reply) {
    GtkShell *self = this;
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

  // Ends event delivery (the loop has ended). UI thread.
  void closeEvents() {
    std::lock_guard lock(mEventsLock);
    mEventsClosed = true;
    mEvents.clear();
    if (mEventsSource)
      g_source_remove(mEventsSource);
    mEventsSource = 0;
  }

  static gboolean flushEventsThunk(gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    self->guarded("event delivery", 0, [&] {
      self->flushEvents();
      return 0;
    });
    return G_SOURCE_REMOVE;
  }

  void flushEvents() {
    std::vector<std::pair<std::string, Json>> batch;
    {
      std::lock_guard lock(mEventsLock);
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

  static void onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    self->guarded("load handler", 0, [&] {
      if (event == WEBKIT_LOAD_STARTED)
        self->mLoadFailed = false;
      if (event == WEBKIT_LOAD_FINISHED && !self->mLoadFailed && self->mOnLoad)
        self->mOnLoad(true, {});
      return 0;
    });
  }

  static gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error,
                               gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    self->mLoadFailed = true;
    return self->guarded("load handler", FALSE, [&] {
      std::string text = std::string("could not load ") + (uri ? uri : "the page") + ": " +
                         (error && error->message ? error->message : "unknown error");
      if (self->mOnLoad)
        self->mOnLoad(false, text);
      return FALSE;
    });
  }

  static void onWebProcessTerminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    self->guarded("web process report", 0, [&] {
      self->warn(
          std::string("the web process ended (") +
          (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated") + ")");
      return 0;
    });
  }

  static void onScaleNotify(GObject *, GParamSpec *, gpointer data) {
    auto *self = static_cast<GtkShell *>(data);
    self->guarded("scale change handling", 0, [&] {
      if (self->mX11)
        self->mX11->scaleChanged();
      return 0;
    });
  }

  GtkLoop mLoop; // first made, last gone: every other member may dispatch
  std::shared_ptr<ResponderLifeline> mLifeline = std::make_shared<ResponderLifeline>();
  GRef<WebKitUserContentManager> mContent;
  LogFn mLog;
  WindowOptions mOptions;
  EmbeddedFiles mFiles;
  CommandHandler mCommands;
  LoadHandler mOnLoad;
  std::shared_ptr<SchemeHandler> mCacheHandler;
  bool mLoadFailed = false;

  // UI thread only.
  GtkWidget *mWindow = nullptr;
  WebKitWebView *mView = nullptr;
  WebKitWebContext *mContext = nullptr;     // = mContextRef
  GRef<WebKitWebContext> mContextRef;       // released after the window
  std::unique_ptr<X11Window> mX11;          // once the window is realized
  std::unique_ptr<DesktopQueries> mDesktop; // likewise, on the window's display

  std::mutex mEventsLock; // guards the members below
  std::deque<std::pair<std::string, Json>> mEvents;
  guint mEventsSource = 0; // pending idle source flushing mEvents, or 0
  bool mEventsClosed = false;
};

void GtkShell::createWindow(const WindowOptions &options) {
  if (mWindow)
    throw tirn::Error("the window exists already");
  mOptions = options;

  GRef<WebKitWebsiteDataManager> data;
  if (options.dataFolder) {
    std::string base = options.dataFolder->string();
    std::string cache = (*options.dataFolder / "cache").string();
    data.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  // The web process checks its own memory use now and then against a limit
  // that fits one small local page, instead of following the system-wide
  // monitor (see the constructor).
  WebKitMemoryPressureSettings *pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  GRef<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  mContext = context.get();
  webkit_web_context_set_cache_model(mContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The page's own scheme, then the cached images'.
  registerSchemeOnContext(kPageScheme);
  registerSchemeOnContext(kCacheScheme);

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridgeScript(webkitTransport(kHandlerName), cacheBase() + "/");
  WebKitUserScript *user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user);
  webkit_user_script_unref(user);
  g_signal_connect(content.get(), "script-message-with-reply-received::tirnHost",
                   G_CALLBACK(&GtkShell::onScriptMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), kHandlerName, nullptr))
    throw tirn::Error("could not register the page's command channel");

  GRef<WebKitSettings> settings(webkit_settings_new());
  g_object_set(settings.get(), "enable-developer-extras", FALSE, "javascript-can-access-clipboard",
               FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE,
               "enable-write-console-messages-to-stdout",
               g_getenv("TIRNHUD_WEB_CONSOLE") ? TRUE : FALSE, nullptr);

  mView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", mContext,
                                       "user-content-manager", content.get(), "settings",
                                       settings.get(), nullptr));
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

  gtk_widget_realize(mWindow);
  GdkWindow *gdkWindow = gtk_widget_get_window(mWindow);
  if (!gdkWindow)
    throw tirn::Error("the HUD window has no native window");
  gdk_window_set_override_redirect(gdkWindow, TRUE);
  mX11 = std::make_unique<X11Window>(mWindow, mView);
  // The toolkit's scale (one for every monitor on X11) sets the monitors'
  // effective DPI.
  mDesktop = x11::createDesktopQueries(GDK_WINDOW_XDISPLAY(gdkWindow), [gdkWindow] {
    return gdk_window_get_scale_factor(gdkWindow);
  });
  gtk_widget_show(GTK_WIDGET(mView));
  gtk_window_resize(window, options.width, options.height);
  mContextRef = std::move(context);
  mContent = std::move(content);
}

} // namespace

std::unique_ptr<Shell> createShell() {
  return std::make_unique<GtkShell>();
}

} // namespace tirnhud
