// The window shell on Windows: the Win32 HUD window holding a WebView2 webview.
// The page and the "hudcache" images are served from memory and the cache
// handler through WebResourceRequested on two local origins; the bridge is
// web messages; events go to the page in order, in batches.
#include "shell/shell.hpp"

#include "platform/desktop_win.hpp"
#include "platform/win_util.hpp"
#include "shell/bridge_script.hpp"
#include "shell/ui_loop_win.hpp"
#include "shell/webview2/com_support.hpp"
#include "shell/webview2/local_requests.hpp"
#include "shell/webview2/runtime.hpp"
#include "shell/webview2/visual_host.hpp"
#include "shell/window_win.hpp"

#include <tirn/error.hpp>

#include <deque>

namespace tirnhud {

using namespace webview2;

namespace {

// Caps how many queued events one web message carries; a longer backlog goes out over several UI
// tasks, so 5000 events leave as 2048, 2048 and 904.
constexpr std::size_t kMaxEventsPerBatch = 2048;

} // namespace

class WebView2Shell : public Shell {
public:
  // The request handler reaches the UI loop and the log through lambdas over this, so it needs no
  // other link to the shell.
  WebView2Shell()
      : mRequests([this](std::function<void()> task) { return dispatch(std::move(task)); },
                  [this](const std::string &text) { warn(text); }) {
    Win32Window::makeProcessDpiAware();
    // WebView2 needs a single-threaded apartment on the thread that creates and drives it, which
    // is this one.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }

  // Torn down from the page outward: the visual host unregisters its cursor handler while the
  // controller still exists, the controller is closed, and the COM references go before the window
  // they draw into.
  ~WebView2Shell() override {
    mVisuals.reset();
    if (mController)
      mController->Close();
    mWebview = {};
    mController = {};
    mEnvironment = {};
    mWindow.reset();
  }

  void setLog(LogFn log) override {
    mLog = log;
    // Set here because a failing UI task can only be reported once a log exists.
    mLoop.setTaskErrorHandler([this](const std::string &e) { warn("UI task failed: " + e); });
  }
  void setEmbeddedFiles(EmbeddedFiles files) override { mFiles = std::move(files); }
  void setCommandHandler(CommandHandler handler) override { mCommands = std::move(handler); }
  void setLoadHandler(LoadHandler handler) override { mOnLoad = std::move(handler); }
  void setCacheHandler(std::shared_ptr<SchemeHandler> handler) override {
    mRequests.setCacheHandler(std::move(handler));
  }

  // Window, page source and environment must exist in that order before the webview is made; any
  // failure throws, and the held WM_QUIT is still posted on the way out.
  void createWindow(const WindowOptions &options) override {
    mWindow = std::make_unique<Win32Window>(options.title, options.width, options.height);
    mWindow->setContentFitter([this] { return fitWebview(); });
    mWindow->setContentFocuser([this] { focusWebview(); });
    mWindow->setMessageHook(
        [this](UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
          // Keeps the webview's bounds equal to the client area on every resize.
          if (message == WM_SIZE && mController)
            fitWebview();
          // The webview has no window of its own to take the mouse.
          if (mVisuals)
            return mVisuals->onMessage(message, wParam, lParam);
          return std::nullopt;
        });
    // The embedded files move on here, so setEmbeddedFiles() must come before createWindow().
    mRequests.setPage(std::move(mFiles), options.contentSecurityPolicy);
    // A WM_QUIT the creation took from the queue reaches the loop proper
    // once nothing waits any more, whether the webview was made or not.
    struct ReleaseQuit {
      Runtime &runtime;
      // Runs whether createEnvironment() and createWebview() return or throw.
      ~ReleaseQuit() { runtime.releaseHeldQuit(); }
    } releaseQuit{mRuntime};
    auto environment =
        mRuntime.createEnvironment(options.dataFolder, [this](Severity s, std::string_view text) {
          log(s, std::string(text));
        });
    mEnvironment = environment.environment;
    mCustomEnvironment = environment.custom;
    createWebview();
  }

  WindowControl &window() override {
    // Callers before createWindow() get an error rather than a null reference.
    if (!mWindow)
      throw tirn::Error("the HUD window does not exist yet");
    return *mWindow;
  }
  DesktopQueries &desktop() override { return *mDesktop; }

  void loadPage(const std::string &path) override {
    // Needs the webview, so only after createWindow().
    mWebview->Navigate(win::widen(pageUrl(path)).c_str());
  }

  bool emit(const std::string &event, Json payload) override {
    // Emitting only touches the queue under the lock and asks the loop for a task, so the event
    // order is the order of emit() calls.
    std::lock_guard lock(mEventsLock);
    // Once the loop has ended no flush could run, so the event is refused instead of queued.
    if (mLoop.ended())
      return false;
    mEvents.emplace_back(event, std::move(payload));
    // At most one flush task is pending; events emitted before it runs join its batch.
    if (!mFlushQueued)
      mFlushQueued = mLoop.dispatch([this] { flushEvents(); });
    return mFlushQueued;
  }

  bool dispatch(std::function<void()> task) override { return mLoop.dispatch(std::move(task)); }
  bool dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    return mLoop.dispatchAfter(delay, std::move(task));
  }
  bool isUiThread() const override { return mLoop.isUiThread(); }
  int run() override { return mLoop.run(); }
  void quit(int exitCode) override { mLoop.quit(exitCode); }

  std::string engineVersion() const override { return mVersion; }
  EngineFacts engineFacts() const override { return {mCustomEnvironment, mReputationOff}; }
  std::vector<std::string> cacheSources() const override {
    // The scheme form and the origin WebView2 gives it, since the page may see the cache's URLs in
    // either.
    return {std::string(kCacheScheme) + ":", cacheOrigin()};
  }
  // Commands reach the host as web messages, so no other command source is listed.
  std::vector<std::string> commandChannelSources() const override { return {}; }
  std::string pageUrl(const std::string &path) const override {
    return std::string(kPageOrigin) + "/" + path;
  }

private:
  void log(Severity s, const std::string &text) const {
    if (mLog)
      mLog(s, text);
  }
  void warn(const std::string &text) const { log(Severity::Warn, text); }

  void createWebview() {
    // Visual hosting: the page's pixels reach the desktop with their own
    // alpha (see Win32Window for why the window is made for it).
    auto visuals = std::make_unique<VisualHost>(mWindow->hwnd());
    // The visual host stays local until attach() succeeds, so the message hook never forwards
    // input to a host without a webview.
    auto composition = mRuntime.createCompositionController(*mEnvironment.get(), mWindow->hwnd());
    // Bounds, focus, visibility and Close go through the plain controller interface, obtained from
    // the composition controller.
    mController = composition.query<ICoreWebView2Controller>(IID_ICoreWebView2Controller);
    if (!mController)
      throw tirn::Error("could not create the webview: the composition controller has no "
                        "controller");
    visuals->attach(composition);
    mVisuals = std::move(visuals);
    mController->get_CoreWebView2(mWebview.put());
    if (!mWebview)
      throw tirn::Error("could not create the webview: the controller has no webview");

    CoString version;
    // The version is informational; when it cannot be read it stays empty.
    if (SUCCEEDED(mEnvironment->get_BrowserVersionString(version.put())))
      mVersion = win::narrow(version.get());

    // Transparent where the page draws nothing, so the game shows through.
    if (auto c2 = mController.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    // Settings and handlers are in place before the webview is shown and before any navigation, so
    // the first page already gets the bridge and its local requests.
    configureSettings();
    installHandlers();
    fitWebview();
    mController->put_IsVisible(TRUE);
  }

  void configureSettings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(mWebview->get_Settings(settings.put())) || !settings) {
      warn("webview2: with_webview failed: the webview has no settings");
      return;
    }
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    auto s8 = settings.query<ICoreWebView2Settings8>(IID_ICoreWebView2Settings8);
    // Runtimes without Settings8 count as E_NOINTERFACE, so mReputationOff becomes false and a
    // warning names that code.
    HRESULT hr = s8 ? s8->put_IsReputationCheckingRequired(FALSE) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
      mReputationOff = true;
      log(Severity::Info, "webview2: reputation checking (SmartScreen) disabled");
    } else {
      mReputationOff = false;
      warn("webview2: could not disable reputation checking: " + win::hresultText(hr));
    }
  }

  void installHandlers() {
    // The handlers stay registered for the webview's life, so one token serves every registration
    // and none is kept.
    EventRegistrationToken token;
    // The bridge script runs in every new document before the page's own scripts, and is told the
    // cache origin with its trailing slash.
    mWebview->AddScriptToExecuteOnDocumentCreated(
        win::widen(bridgeScript(webMessageTransport(), cacheOrigin() + "/")).c_str(), nullptr);
    // Must come before the first navigation, or the page's own requests would go unanswered.
    mRequests.install(*mWebview.get(), mEnvironment);
    mWebview->add_WebMessageReceived(
        makeHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2 *,
                    ICoreWebView2WebMessageReceivedEventArgs *>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2 *, ICoreWebView2WebMessageReceivedEventArgs *args) {
              onWebMessage(args);
              return S_OK;
            })
            .get(),
        &token);
    mWebview->add_NavigationStarting(
        makeHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2 *,
                    ICoreWebView2NavigationStartingEventArgs *>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2 *, ICoreWebView2NavigationStartingEventArgs *args) {
              CoString uri;
              args->get_Uri(uri.put());
              std::string target = win::narrow(uri.get());
              if (target.rfind(std::string(kPageOrigin) + "/", 0) != 0) {
                args->put_Cancel(TRUE);
                warn("webview2: navigation to " + target + " refused");
              }
              return S_OK;
            })
            .get(),
        &token);
    mWebview->add_NewWindowRequested(
        makeHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2 *,
                    ICoreWebView2NewWindowRequestedEventArgs *>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2 *, ICoreWebView2NewWindowRequestedEventArgs *args) {
              // Marked handled with no new webview given, so nothing opens and the page stays as
              // it is.
              args->put_Handled(TRUE); // no window is opened
              CoString uri;
              args->get_Uri(uri.put());
              warn("webview2: new window for " + win::narrow(uri.get()) + " refused");
              return S_OK;
            })
            .get(),
        &token);
    mWebview->add_NavigationCompleted(
        makeHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2 *,
                    ICoreWebView2NavigationCompletedEventArgs *>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2 *, ICoreWebView2NavigationCompletedEventArgs *args) {
              BOOL ok = FALSE;
              args->get_IsSuccess(&ok);
              COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
              args->get_WebErrorStatus(&status);
              // The status is read on success too but used only in the failure text.
              if (mOnLoad)
                mOnLoad(ok != FALSE,
                        ok ? std::string()
                           : "navigation failed (web error " + std::to_string(status) + ")");
              return S_OK;
            })
            .get(),
        &token);
    mWebview->add_ProcessFailed(
        makeHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2 *,
                    ICoreWebView2ProcessFailedEventArgs *>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2 *, ICoreWebView2ProcessFailedEventArgs *args) {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
              // If the kind cannot be read, the default counts as a helper process ending and is
              // only warned about.
              args->get_ProcessFailedKind(&kind);
              onProcessFailed(kind);
              return S_OK;
            })
            .get(),
        &token);
  }

  void onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // The page starts again and catches up from the backlog.
      warn("webview2: the page's process ended or hung — reloading the page");
      // Reload() keeps the same webview and URL.
      if (mWebview)
        mWebview->Reload();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The webview is gone for good; tirnApp starts a fresh HUD.
      log(Severity::Error, "webview2: the browser process ended — the HUD cannot draw any more");
      // A nonzero exit code marks the ending as a failure.
      quit(1);
      break;
    default:
      warn("webview2: a helper process of the webview ended (kind " + std::to_string(kind) + ")");
      break;
    }
  }

  // The panel's keyboard: the host window has the focus, the webview takes
  // it from there.
  void focusWebview() {
    if (!mController)
      throw tirn::Error("the webview does not exist");
    // Throws so the window's focus request reports a webview that would not take the keyboard.
    HRESULT hr = mController->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    if (FAILED(hr))
      throw tirn::Error("the webview did not take the keyboard focus: " + win::hresultText(hr));
  }

  std::pair<int, int> fitWebview() {
    RECT client{};
    // The returned size is the client area's, e.g. a client rect of 0,0,800,600 answers {800,
    // 600}.
    GetClientRect(mWindow->hwnd(), &client);
    if (mController)
      mController->put_Bounds(client);
    return {client.right - client.left, client.bottom - client.top};
  }

  void flushEvents() {
    std::vector<std::pair<std::string, Json>> batch;
    {
      std::lock_guard lock(mEventsLock);
      // Only moving events out happens under the lock; building and posting the message happen
      // after it is released.
      std::size_t n = std::min(mEvents.size(), kMaxEventsPerBatch);
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(mEvents.front()));
        mEvents.pop_front();
      }
      // The next flush is asked for while still under the lock, so a concurrent emit() sees an
      // accurate mFlushQueued; if the loop refuses, the flag stays false and the next emit() asks
      // again.
      mFlushQueued = !mEvents.empty() && mLoop.dispatch([this] { flushEvents(); });
    }
    // Without a webview the batch is dropped, since no page could take it.
    if (batch.empty() || !mWebview)
      return;
    Json events = Json::array();
    for (auto &[event, payload] : batch)
      events.push_back(Json::array({event, std::move(payload)}));
    Json message = {{"events", std::move(events)}};
    // The page gets {"events": [[name, payload], ...]}; the replace handler substitutes invalid
    // UTF-8 rather than throwing during the dump.
    mWebview->PostWebMessageAsJson(
        win::widen(message.dump(-1, ' ', false, Json::error_handler_t::replace)).c_str());
  }

  void reply(std::int64_t id, bool ok, Json value) {
    Json message = {{"reply", id}, {"ok", ok}};
    // Example: a success gives {"reply": 7, "ok": true, "value": ...}; a failure puts the error
    // text under "error".
    message[ok ? "value" : "error"] = std::move(value);
    mWebview->PostWebMessageAsJson(
        win::widen(message.dump(-1, ' ', false, Json::error_handler_t::replace)).c_str());
  }

  void onWebMessage(ICoreWebView2WebMessageReceivedEventArgs *args) {
    CoString source;
    args->get_Source(source.put());
    // Commands are answered only for the embedded page.
    if (win::narrow(source.get()).rfind(std::string(kPageOrigin) + "/", 0) != 0)
      return;
    // Non-string messages are ignored.
    CoString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put())))
      return;
    // Parsing without exceptions yields a discarded value on bad JSON, which fails is_object();
    // with no usable id there is nobody to reply to, so such messages get no answer.
    Json request = Json::parse(win::narrow(text.get()), nullptr, false);
    if (!request.is_object() || !request.contains("id") || !request["id"].is_number_integer())
      return;
    const auto id = request["id"].get<std::int64_t>();
    // A missing request or command becomes an empty object or empty string, which the command
    // handler sees as it is.
    const Json body = request.contains("request") ? request["request"] : Json::object();
    const std::string command =
        body.is_object() && body.contains("command") && body["command"].is_string()
            ? body["command"].get<std::string>()
            : std::string();
    const Json args2 =
        body.is_object() && body.contains("args") ? body["args"] : Json(Json::object());
    try {
      if (!mCommands)
        throw tirn::Error("the host is still starting");
      // Any exception, including a handler not set yet, becomes a reply with ok false and its
      // message.
      reply(id, true, mCommands(command, args2));
    } catch (const std::exception &e) {
      reply(id, false, e.what());
    }
  }

  UiLoopWin mLoop;
  Runtime mRuntime;
  LocalRequests mRequests;  // UI thread; holds the environment, so it goes before the runtime
  LogFn mLog;               // set before run()
  EmbeddedFiles mFiles;     // set before createWindow(), then moved on
  CommandHandler mCommands; // set before run()
  LoadHandler mOnLoad;      // set before run()
  std::unique_ptr<Win32Window> mWindow;                                    // UI thread
  const std::unique_ptr<DesktopQueries> mDesktop = createDesktopQueries(); // UI thread
  ComPtr<ICoreWebView2Environment> mEnvironment;                           // UI thread
  ComPtr<ICoreWebView2Controller> mController;                             // UI thread
  std::unique_ptr<VisualHost> mVisuals; // UI thread; set once the webview draws in it
  ComPtr<ICoreWebView2> mWebview;       // UI thread
  std::string mVersion;                 // set in createWindow()
  bool mCustomEnvironment = false;      // set in createWindow()
  std::optional<bool> mReputationOff;   // set in createWindow()

  std::mutex mEventsLock; // guards mEvents and mFlushQueued
  std::deque<std::pair<std::string, Json>> mEvents;
  bool mFlushQueued = false;
};

std::unique_ptr<Shell> createShell() {
  // The shell's only construction point on Windows; the window and webview come later, in
  // createWindow().
  return std::make_unique<WebView2Shell>();
}

} // namespace tirnhud
