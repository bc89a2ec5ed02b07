// The window shell on Windows: the Win32 HUD window holding a WebView2 webview.
// The page and the "hudcache" images are served from memory and the cache
// handler through WebResourceRequested on two local origins; the bridge is
// web messages; events go to the page in order, in batches.
#include "shell/shell.hpp"

#include "overlay/window_win.hpp"
#include "platform/win_util.hpp"
#include "shell/bridge_script.hpp"
#include "shell/ui_loop_win.hpp"
#include "shell/webview2/com_support.hpp"
#include "shell/webview2/environment_options.hpp"

#include <tirn/error.hpp>

#include <shlwapi.h>

#include <deque>
#include <thread>

namespace tirnhud {

using namespace webview2;
using namespace std::chrono_literals;

namespace {

constexpr char kPageOrigin[] = "https://tirnhud.localhost";
constexpr char kCacheOrigin[] = "https://hudcache.localhost";
constexpr char kCacheScheme[] = "hudcache";
// Exactly the arguments the hardened environment is made with.
constexpr wchar_t kBrowserArguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    L"--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";
// How long the runtime may take to hand out the environment (and then the
// webview) before start-up gives up.
constexpr auto kCreationLimit = 8s;
// Between polls the UI thread dispatches its messages.
constexpr auto kPollInterval = 4ms;
constexpr std::size_t kMaxEventsPerBatch = 2048;

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE *)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions *,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *);
using VersionFn = HRESULT(STDAPICALLTYPE *)(PCWSTR, LPWSTR *);

// The loader that ships beside tirnhud.exe.
struct Loader {
  HMODULE module = nullptr;
  CreateEnvironmentFn createEnvironment = nullptr;
  VersionFn version = nullptr;
  ~Loader() {
    if (module)
      FreeLibrary(module);
  }
};

std::wstring besideExecutable(const wchar_t *name) {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring dir(path, n);
  auto slash = dir.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1)) + name;
}

std::wstring userLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                       LOCALE_NAME_MAX_LENGTH, 0) > 0)
    return name;
  return L"";
}

// The outcome of one asynchronous creation the UI thread waits for.
template <class T> struct Pending {
  bool done = false;
  bool dropped = false;
  HRESULT result = E_PENDING;
  ComPtr<T> value;
};

// Waits for `pending` while dispatching the thread's messages; answers the
// reason when the wait ends without an answer ("" on an answer).
// `what` names the awaited object in the texts ("environment", "controller").
template <class T>
std::string waitFor(const std::shared_ptr<Pending<T>> &pending, const std::string &what,
                    bool &timedOut) {
  timedOut = false;
  const auto until = std::chrono::steady_clock::now() + kCreationLimit;
  while (!pending->done) {
    if (pending->dropped)
      return "WebView2 " + what + " handler was dropped";
    if (std::chrono::steady_clock::now() >= until) {
      timedOut = true;
      return "timed out after " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(kCreationLimit).count()) +
             "s waiting for the WebView2 " + what;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(kPollInterval.count()),
                              QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam)); // the loop proper must see it too
        return "received WM_QUIT while waiting";
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return "";
}

std::string headersText(const std::vector<std::pair<std::string, std::string>> &headers) {
  std::string out;
  for (const auto &[name, value] : headers)
    out += name + ": " + value + "\r\n";
  return out;
}

std::string reasonFor(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 400:
    return "Bad Request";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 413:
    return "Payload Too Large";
  case 415:
    return "Unsupported Media Type";
  case 503:
    return "Service Unavailable";
  default:
    return "Internal Server Error";
  }
}

} // namespace

class WebView2Shell;

// Answers one request of the cache scheme on the UI thread, whichever thread
// responds; unanswered it answers 500.
class WebView2Responder : public SchemeResponder {
public:
  WebView2Responder(WebView2Shell &shell, ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
                    ComPtr<ICoreWebView2Deferral> deferral)
      : mShell(shell), mArgs(std::move(args)), mDeferral(std::move(deferral)) {}
  ~WebView2Responder() override {
    if (!mAnswered.exchange(true))
      send(SchemeResponse{500, {{"Cache-Control", "no-store"}}, {}});
  }
  void respond(SchemeResponse response) override {
    if (!mAnswered.exchange(true))
      send(std::move(response));
  }

private:
  void send(SchemeResponse response);
  WebView2Shell &mShell;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> mArgs; // released on the UI thread
  ComPtr<ICoreWebView2Deferral> mDeferral;
  std::atomic<bool> mAnswered{false};
};

class WebView2Shell : public Shell {
public:
  WebView2Shell() {
    Win32Window::makeProcessDpiAware();
    mLoader.module = LoadLibraryW(besideExecutable(L"WebView2Loader.dll").c_str());
    if (mLoader.module) {
      mLoader.createEnvironment = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void *>(
          GetProcAddress(mLoader.module, "CreateCoreWebView2EnvironmentWithOptions")));
      mLoader.version = reinterpret_cast<VersionFn>(reinterpret_cast<void *>(
          GetProcAddress(mLoader.module, "GetAvailableCoreWebView2BrowserVersionString")));
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }

  ~WebView2Shell() override {
    if (mController)
      mController->Close();
    mWebview = {};
    mController = {};
    mEnvironment = {};
    mWindow.reset();
  }

  void setLog(LogFn log) override {
    mLog = log;
    mLoop.setTaskErrorHandler([this](const std::string &e) { warn("UI task failed: " + e); });
  }
  void setEmbeddedFiles(EmbeddedFiles files) override { mFiles = std::move(files); }
  void setCommandHandler(CommandHandler handler) override { mCommands = std::move(handler); }
  void setLoadHandler(LoadHandler handler) override { mOnLoad = std::move(handler); }
  void registerScheme(const std::string &scheme, std::shared_ptr<SchemeHandler> handler) override {
    if (scheme != kCacheScheme)
      throw tirn::Error("the WebView2 shell serves only the " + std::string(kCacheScheme) +
                        " scheme");
    mCacheHandler = std::move(handler);
  }

  void createWindow(const WindowOptions &options) override {
    mOptions = options;
    mWindow = std::make_unique<Win32Window>(options.title, options.width, options.height);
    mWindow->setContentFitter([this] { return fitWebview(); });
    mWindow->setMessageHook([this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_SIZE && mController)
        fitWebview();
      return std::nullopt;
    });
    createEnvironment();
    createWebview();
  }

  WindowControl &window() override {
    if (!mWindow)
      throw tirn::Error("the HUD window does not exist yet");
    return *mWindow;
  }

  void loadPage(const std::string &path) override {
    mWebview->Navigate(win::widen(pageUrl(path)).c_str());
  }

  bool emit(const std::string &event, Json payload) override {
    std::lock_guard lock(mEventsLock);
    if (mLoop.ended())
      return false;
    mEvents.emplace_back(event, std::move(payload));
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
  std::vector<std::string> schemeSources(const std::string &scheme) const override {
    return {scheme + ":",
            scheme == kCacheScheme ? kCacheOrigin : "https://" + scheme + ".localhost"};
  }
  std::vector<std::string> commandChannelSources() const override { return {}; }
  std::string pageUrl(const std::string &path) const override {
    return std::string(kPageOrigin) + "/" + path;
  }

  // What start-up reports in the snapshot's webview2 member.
  bool customEnvironment() const { return mCustomEnvironment; }
  std::optional<bool> reputationCheckingDisabled() const { return mReputationOff; }

private:
  friend class WebView2Responder;

  void log(Severity s, const std::string &text) const {
    if (mLog)
      mLog(s, text);
  }
  void warn(const std::string &text) const { log(Severity::Warn, text); }

  // Starts one environment creation and waits for it; answers the failure
  // text, or "" with mEnvironment set. A time-out throws WebviewNotResponding.
  std::string tryEnvironment(const wchar_t *dataFolder,
                             const ComPtr<ICoreWebView2EnvironmentOptions> &options) {
    if (!mLoader.createEnvironment)
      return "WebView2Loader.dll could not be loaded from beside tirnhud.exe: " +
             (mLoader.module ? std::string("it lacks CreateCoreWebView2EnvironmentWithOptions")
                             : win::lastErrorText());
    auto pending = std::make_shared<Pending<ICoreWebView2Environment>>();
    struct DropWatch {
      std::shared_ptr<Pending<ICoreWebView2Environment>> p;
      ~DropWatch() {
        if (!p->done)
          p->dropped = true;
      }
    };
    auto watch = std::make_shared<DropWatch>(DropWatch{pending});
    auto handler = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment *>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [pending, watch](HRESULT result, ICoreWebView2Environment *env) {
          pending->done = true;
          pending->result = result;
          pending->value = ComPtr<ICoreWebView2Environment>(env);
          return S_OK;
        });
    watch.reset(); // only the handler keeps it: its release unanswered means dropped
    HRESULT hr = mLoader.createEnvironment(nullptr, dataFolder, options.get(), handler.get());
    handler = {};
    if (FAILED(hr))
      return win::hresultText(hr);
    bool timedOut = false;
    std::string reason = waitFor(pending, "environment", timedOut);
    if (timedOut)
      throw WebviewNotResponding("WebView2 is not responding: " + reason);
    if (!reason.empty())
      return reason;
    if (FAILED(pending->result) || !pending->value)
      return win::hresultText(FAILED(pending->result) ? pending->result : E_POINTER);
    mEnvironment = pending->value;
    return "";
  }

  void createEnvironment() {
    std::wstring folder = mOptions.dataFolder ? mOptions.dataFolder->wstring() : std::wstring();
    const wchar_t *dataFolder = folder.empty() ? nullptr : folder.c_str();
    log(Severity::Info, "webview2: creating hardened environment");
    std::string error =
        tryEnvironment(dataFolder, makeEnvironmentOptions(kBrowserArguments, userLanguage(), true));
    if (error.empty()) {
      mCustomEnvironment = true;
      log(Severity::Info, "webview2: custom environment (crash upload disabled)");
      return;
    }
    warn("webview2: hardened environment unavailable, falling back (" + error + ")");
    // The usual environment: same arguments and data folder, nothing else.
    error = tryEnvironment(dataFolder, makeEnvironmentOptions(kBrowserArguments, L"", false));
    if (!error.empty())
      throw tirn::Error("the WebView2 runtime could not be started: " + error);
  }

  void createWebview() {
    auto pending = std::make_shared<Pending<ICoreWebView2Controller>>();
    auto handler = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller *>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [pending](HRESULT result, ICoreWebView2Controller *controller) {
          pending->done = true;
          pending->result = result;
          pending->value = ComPtr<ICoreWebView2Controller>(controller);
          return S_OK;
        });
    HRESULT hr = mEnvironment->CreateCoreWebView2Controller(mWindow->hwnd(), handler.get());
    handler = {};
    if (FAILED(hr))
      throw tirn::Error("could not create the webview: " + win::hresultText(hr));
    bool timedOut = false;
    std::string reason = waitFor(pending, "controller", timedOut);
    if (timedOut)
      throw WebviewNotResponding("WebView2 is not responding: " + reason);
    if (!reason.empty())
      throw tirn::Error("could not create the webview: " + reason);
    if (FAILED(pending->result) || !pending->value)
      throw tirn::Error("could not create the webview: " +
                        win::hresultText(FAILED(pending->result) ? pending->result : E_POINTER));
    mController = pending->value;
    mController->get_CoreWebView2(mWebview.put());
    if (!mWebview)
      throw tirn::Error("could not create the webview: the controller has no webview");

    CoString version;
    if (SUCCEEDED(mEnvironment->get_BrowserVersionString(version.put())))
      mVersion = win::narrow(version.get());

    // Transparent where the page draws nothing, so the game shows through.
    if (auto c2 = mController.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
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
    EventRegistrationToken token;
    mWebview->AddScriptToExecuteOnDocumentCreated(
        win::widen(bridgeScript(webMessageTransport(), std::string(kCacheOrigin) + "/")).c_str(),
        nullptr);
    mWebview->AddWebResourceRequestedFilter(win::widen(std::string(kPageOrigin) + "/*").c_str(),
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    mWebview->AddWebResourceRequestedFilter(win::widen(std::string(kCacheOrigin) + "/*").c_str(),
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    mWebview->add_WebResourceRequested(
        makeHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2 *,
                    ICoreWebView2WebResourceRequestedEventArgs *>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2 *, ICoreWebView2WebResourceRequestedEventArgs *args) {
              onResourceRequested(ComPtr<ICoreWebView2WebResourceRequestedEventArgs>(args));
              return S_OK;
            })
            .get(),
        &token);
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
      if (mWebview)
        mWebview->Reload();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The webview is gone for good; tirnApp starts a fresh HUD.
      log(Severity::Error, "webview2: the browser process ended — the HUD cannot draw any more");
      quit(1);
      break;
    default:
      warn("webview2: a helper process of the webview ended (kind " + std::to_string(kind) + ")");
      break;
    }
  }

  std::pair<int, int> fitWebview() {
    RECT client{};
    GetClientRect(mWindow->hwnd(), &client);
    if (mController)
      mController->put_Bounds(client);
    return {client.right - client.left, client.bottom - client.top};
  }

  void flushEvents() {
    std::vector<std::pair<std::string, Json>> batch;
    {
      std::lock_guard lock(mEventsLock);
      std::size_t n = std::min(mEvents.size(), kMaxEventsPerBatch);
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(mEvents.front()));
        mEvents.pop_front();
      }
      mFlushQueued = !mEvents.empty() && mLoop.dispatch([this] { flushEvents(); });
    }
    if (batch.empty() || !mWebview)
      return;
    Json events = Json::array();
    for (auto &[event, payload] : batch)
      events.push_back(Json::array({event, std::move(payload)}));
    Json message = {{"events", std::move(events)}};
    mWebview->PostWebMessageAsJson(
        win::widen(message.dump(-1, ' ', false, Json::error_handler_t::replace)).c_str());
  }

  void reply(std::int64_t id, bool ok, Json value) {
    Json message = {{"reply", id}, {"ok", ok}};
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
    CoString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put())))
      return;
    Json request = Json::parse(win::narrow(text.get()), nullptr, false);
    if (!request.is_object() || !request.contains("id") || !request["id"].is_number_integer())
      return;
    const auto id = request["id"].get<std::int64_t>();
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
      reply(id, true, mCommands(command, args2));
    } catch (const std::exception &e) {
      reply(id, false, e.what());
    }
  }

  void onResourceRequested(ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    args->get_Request(request.put());
    CoString uri, method;
    request->get_Uri(uri.put());
    request->get_Method(method.put());
    const std::string url = win::narrow(uri.get());
    if (url.rfind(std::string(kCacheOrigin) + "/", 0) == 0) {
      std::string path = url.substr(std::string(kCacheOrigin).size());
      path = path.substr(0, path.find_first_of("?#"));
      ComPtr<ICoreWebView2Deferral> deferral;
      args->GetDeferral(deferral.put());
      auto responder = std::make_shared<WebView2Responder>(*this, args, deferral);
      if (!mCacheHandler) {
        responder->respond(SchemeResponse{404, {{"Cache-Control", "no-store"}}, {}});
        return;
      }
      mCacheHandler->handle(SchemeRequest{win::narrow(method.get()), url, path, "hud"}, responder);
      return;
    }
    // The embedded page.
    std::string path = url.substr(std::string(kPageOrigin).size());
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty() && path.front() == '/')
      path.erase(0, 1);
    if (path.empty())
      path = "index.html";
    auto it = mFiles.find(path);
    SchemeResponse response;
    if (it == mFiles.end()) {
      response.status = 404;
    } else {
      response.body.assign(it->second.bytes);
      response.headers = {{"Content-Type", it->second.mime}, {"Cache-Control", "no-store"}};
      if (!mOptions.contentSecurityPolicy.empty())
        response.headers.emplace_back("Content-Security-Policy", mOptions.contentSecurityPolicy);
    }
    putResponse(args, response);
  }

  void putResponse(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs> &args,
                   const SchemeResponse &response) {
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE *>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> out;
    HRESULT hr = mEnvironment->CreateWebResourceResponse(
        stream.get(), response.status, win::widen(reasonFor(response.status)).c_str(),
        win::widen(headersText(response.headers)).c_str(), out.put());
    if (SUCCEEDED(hr))
      args->put_Response(out.get());
    else
      warn("webview2: could not answer a request: " + win::hresultText(hr));
  }

  UiLoopWin mLoop;
  Loader mLoader;
  LogFn mLog;                                    // set before run()
  EmbeddedFiles mFiles;                          // set before createWindow()
  CommandHandler mCommands;                      // set before run()
  LoadHandler mOnLoad;                           // set before run()
  std::shared_ptr<SchemeHandler> mCacheHandler;  // set before createWindow()
  WindowOptions mOptions;                        // UI thread
  std::unique_ptr<Win32Window> mWindow;          // UI thread
  ComPtr<ICoreWebView2Environment> mEnvironment; // UI thread
  ComPtr<ICoreWebView2Controller> mController;   // UI thread
  ComPtr<ICoreWebView2> mWebview;                // UI thread
  std::string mVersion;                          // set in createWindow()
  bool mCustomEnvironment = false;               // set in createWindow()
  std::optional<bool> mReputationOff;            // set in createWindow()

  std::mutex mEventsLock; // guards mEvents and mFlushQueued
  std::deque<std::pair<std::string, Json>> mEvents;
  bool mFlushQueued = false;
};

void WebView2Responder::send(SchemeResponse response) {
  auto args = std::move(mArgs);
  auto deferral = std::move(mDeferral);
  WebView2Shell &shell = mShell;
  shell.dispatch([&shell, args, deferral, response = std::move(response)] {
    shell.putResponse(args, response);
    if (deferral)
      deferral->Complete();
  });
}

std::unique_ptr<Shell> createShell() {
  return std::make_unique<WebView2Shell>();
}

} // namespace tirnhud
