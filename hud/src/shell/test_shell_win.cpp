#include "shell/test_shell_win.hpp"

#include "platform/win_util.hpp"

#include <tirn/error.hpp>

namespace tirnhud {

namespace {
constexpr wchar_t kDispatchClass[] = L"tirnHUD.testshell.dispatch";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
} // namespace

TestShellWin::TestShellWin() : mUiThread(GetCurrentThreadId()) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &TestShellWin::messageProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kDispatchClass;
  RegisterClassW(&wc);
  mMessageWindow = CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  if (!mMessageWindow)
    throw tirn::Error("could not create the dispatch window: " + win::lastErrorText());
  SetWindowLongPtrW(mMessageWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TestShellWin::~TestShellWin() {
  {
    std::lock_guard lock(mLock);
    mEnded = true;
    mTasks.clear();
  }
  mWindow.reset();
  DestroyWindow(mMessageWindow);
}

LRESULT CALLBACK TestShellWin::messageProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  auto *self = reinterpret_cast<TestShellWin *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == kRunTasks) {
    self->runTasks();
    return 0;
  }
  if (self && message == kQuit) {
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void TestShellWin::runTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mLock);
      if (mTasks.empty())
        return;
      task = std::move(mTasks.front());
      mTasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception &e) {
      if (mLog)
        mLog(Severity::Warn, std::string("test shell: a UI task failed: ") + e.what());
    }
  }
}

void TestShellWin::setLog(LogFn log) {
  mLog = std::move(log);
}
void TestShellWin::setEmbeddedFiles(EmbeddedFiles) {}
void TestShellWin::setCommandHandler(CommandHandler handler) {
  mCommands = std::move(handler);
}
void TestShellWin::setLoadHandler(LoadHandler handler) {
  mLoad = std::move(handler);
}
void TestShellWin::registerScheme(const std::string &scheme,
                                  std::shared_ptr<SchemeHandler> handler) {
  mSchemes[scheme] = std::move(handler);
}

void TestShellWin::createWindow(const WindowOptions &options) {
  mWindow = std::make_unique<Win32Window>(options.title, options.width, options.height);
}

WindowControl &TestShellWin::window() {
  if (!mWindow)
    throw tirn::Error("no window yet");
  return *mWindow;
}

void TestShellWin::loadPage(const std::string &path) {
  if (mLog)
    mLog(Severity::Info, "test shell: page " + path + " stands in loaded");
  if (mLoad)
    dispatch([this] { mLoad(true, ""); });
}

bool TestShellWin::emit(const std::string &event, Json payload) {
  if (mLog)
    mLog(Severity::Debug, "test shell: event " + event + " " + payload.dump());
  std::lock_guard lock(mLock);
  if (mEnded)
    return false;
  mEvents.emplace_back(event, std::move(payload));
  mEventAdded.notify_all();
  return true;
}

bool TestShellWin::dispatch(std::function<void()> task) {
  {
    std::lock_guard lock(mLock);
    if (mEnded)
      return false;
    mTasks.push_back(std::move(task));
  }
  return PostMessageW(mMessageWindow, kRunTasks, 0, 0) != FALSE;
}

bool TestShellWin::isUiThread() const {
  return GetCurrentThreadId() == mUiThread;
}

int TestShellWin::run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::lock_guard lock(mLock);
  mEnded = true;
  mTasks.clear();
  return mExitCode;
}

void TestShellWin::quit(int exitCode) {
  {
    std::lock_guard lock(mLock);
    mExitCode = exitCode;
  }
  PostMessageW(mMessageWindow, kQuit, static_cast<WPARAM>(exitCode), 0);
}

std::vector<std::string> TestShellWin::schemeSources(const std::string &scheme) const {
  return {scheme + ":", "https://" + scheme + ".localhost"};
}

std::string TestShellWin::pageUrl(const std::string &path) const {
  return "https://tirnhud.localhost/" + path;
}

Json TestShellWin::invoke(const std::string &command, const Json &args) {
  if (!mCommands)
    throw tirn::Error("no command handler");
  return runOnUi(*this, [&] { return mCommands(command, args); });
}

std::vector<std::pair<std::string, Json>> TestShellWin::events() const {
  std::lock_guard lock(mLock);
  return mEvents;
}

std::optional<std::size_t> TestShellWin::waitForEvent(const std::string &name,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t from) const {
  std::unique_lock lock(mLock);
  std::optional<std::size_t> found;
  mEventAdded.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < mEvents.size(); ++i)
      if (mEvents[i].first == name) {
        found = i;
        return true;
      }
    return false;
  });
  return found;
}

} // namespace tirnhud
