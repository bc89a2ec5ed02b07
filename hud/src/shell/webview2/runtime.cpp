#include "shell/webview2/runtime.hpp"

#include "platform/win_util.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/environment_options.hpp"

#include <tirn/error.hpp>

#include <chrono>
#include <memory>

namespace tirnhud::webview2 {

namespace {

using namespace std::chrono_literals;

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
// reason when the wait ends without an answer ("" on an answer), and throws
// WebviewNotResponding on time-out. `what` names the awaited object in the
// texts ("environment", "controller"). A WM_QUIT ends the wait and is kept
// in `heldQuit` (the first one's code) for the caller to post again once no
// wait is left: posted at once, it would end the next wait too.
template <class T>
std::string waitFor(const std::shared_ptr<Pending<T>> &pending, const std::string &what,
                    std::optional<int> &heldQuit) {
  const auto until = std::chrono::steady_clock::now() + kCreationLimit;
  while (!pending->done) {
    if (pending->dropped)
      return "WebView2 " + what + " handler was dropped";
    if (std::chrono::steady_clock::now() >= until)
      throw WebviewNotResponding(
          "WebView2 is not responding: timed out after " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kCreationLimit).count()) +
          "s waiting for the WebView2 " + what);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(kPollInterval.count()),
                              QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        if (!heldQuit)
          heldQuit = static_cast<int>(msg.wParam); // the loop proper must see it too
        return "received WM_QUIT while waiting";
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return "";
}

// The creation's failure text, "" when it produced an object.
template <class T> std::string failureOf(const Pending<T> &pending) {
  if (SUCCEEDED(pending.result) && pending.value)
    return "";
  return win::hresultText(FAILED(pending.result) ? pending.result : E_POINTER);
}

} // namespace

Runtime::Runtime(CreateEnvironmentFn create) : mCreateEnvironment(create) {}

Runtime::Runtime() {
  mModule = LoadLibraryW(besideExecutable(L"WebView2Loader.dll").c_str());
  if (mModule)
    mCreateEnvironment = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void *>(
        GetProcAddress(mModule, "CreateCoreWebView2EnvironmentWithOptions")));
}

Runtime::~Runtime() {
  if (mModule)
    FreeLibrary(mModule);
}

// Starts one environment creation and waits for it; answers the failure
// text, or "" with `out` set.
std::string Runtime::tryEnvironment(const wchar_t *dataFolder,
                                    const ComPtr<ICoreWebView2EnvironmentOptions> &options,
                                    ComPtr<ICoreWebView2Environment> &out) {
  if (!mCreateEnvironment)
    return "WebView2Loader.dll could not be loaded from beside tirnhud.exe: " +
           (mModule ? std::string("it lacks CreateCoreWebView2EnvironmentWithOptions")
                    : win::lastErrorText());
  auto pending = std::make_shared<Pending<ICoreWebView2Environment>>();
  // Made in place: a copy's temporary would mark the wait dropped at once.
  struct DropWatch {
    explicit DropWatch(std::shared_ptr<Pending<ICoreWebView2Environment>> watched)
        : p(std::move(watched)) {}
    DropWatch(const DropWatch &) = delete;
    DropWatch &operator=(const DropWatch &) = delete;
    ~DropWatch() {
      if (!p->done)
        p->dropped = true;
    }
    std::shared_ptr<Pending<ICoreWebView2Environment>> p;
  };
  auto watch = std::make_shared<DropWatch>(pending);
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
  HRESULT hr = mCreateEnvironment(nullptr, dataFolder, options.get(), handler.get());
  handler = {};
  if (FAILED(hr))
    return win::hresultText(hr);
  if (std::string reason = waitFor(pending, "environment", mHeldQuit); !reason.empty())
    return reason;
  if (std::string failure = failureOf(*pending); !failure.empty())
    return failure;
  out = pending->value;
  return "";
}

Runtime::Environment
Runtime::createEnvironment(const std::optional<std::filesystem::path> &dataFolderPath,
                           const LogFn &log) {
  const std::wstring folder = dataFolderPath ? dataFolderPath->wstring() : std::wstring();
  const wchar_t *dataFolder = folder.empty() ? nullptr : folder.c_str();
  Environment made;
  log(Severity::Info, "webview2: creating hardened environment");
  std::string error =
      tryEnvironment(dataFolder, makeEnvironmentOptions(kBrowserArguments, userLanguage(), true),
                     made.environment);
  if (error.empty()) {
    made.custom = true;
    log(Severity::Info, "webview2: custom environment (crash upload disabled)");
    return made;
  }
  log(Severity::Warn, "webview2: hardened environment unavailable, falling back (" + error + ")");
  // The usual environment: same arguments and data folder, nothing else.
  error = tryEnvironment(dataFolder, makeEnvironmentOptions(kBrowserArguments, L"", false),
                         made.environment);
  if (!error.empty())
    throw tirn::Error("the WebView2 runtime could not be started: " + error);
  return made;
}

ComPtr<ICoreWebView2CompositionController>
Runtime::createCompositionController(ICoreWebView2Environment &environment, HWND window) {
  auto hosting = ComPtr<ICoreWebView2Environment>(&environment)
                     .query<ICoreWebView2Environment3>(IID_ICoreWebView2Environment3);
  if (!hosting)
    throw tirn::Error("could not create the webview: this WebView2 runtime has no visual hosting");
  auto pending = std::make_shared<Pending<ICoreWebView2CompositionController>>();
  auto handler = makeHandler<ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler,
                             HRESULT, ICoreWebView2CompositionController *>(
      IID_ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler,
      [pending](HRESULT result, ICoreWebView2CompositionController *controller) {
        pending->done = true;
        pending->result = result;
        pending->value = ComPtr<ICoreWebView2CompositionController>(controller);
        return S_OK;
      });
  HRESULT hr = hosting->CreateCoreWebView2CompositionController(window, handler.get());
  handler = {};
  if (FAILED(hr))
    throw tirn::Error("could not create the webview: " + win::hresultText(hr));
  if (std::string reason = waitFor(pending, "controller", mHeldQuit); !reason.empty())
    throw tirn::Error("could not create the webview: " + reason);
  if (std::string failure = failureOf(*pending); !failure.empty())
    throw tirn::Error("could not create the webview: " + failure);
  return pending->value;
}

void Runtime::releaseHeldQuit() {
  if (mHeldQuit)
    PostQuitMessage(*std::exchange(mHeldQuit, std::nullopt));
}

} // namespace tirnhud::webview2
