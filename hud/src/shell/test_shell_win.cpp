/*
 * Implements the test shell: the real Win32 window and a UiLoopWin message loop, with no browser
 * behind them. Host events passed to emit() are appended under a mutex to a list that events()
 * copies and waitForEvent() scans, woken by a condition variable. The focuser installed in
 * createWindow() counts its calls under the same mutex. Page commands come either through
 * invoke(), which runs the handler on the UI thread and returns its answer, or as JSON lines read
 * on a reader thread and dispatched to the loop, whose answers are only logged. Handlers are set
 * before run(); the destructor joins the reader before dropping the window.
 */
#include "shell/test_shell_win.hpp"

#include "platform/win_util.hpp"

#include <tirn/error.hpp>

namespace tirnhud {

TestShellWin::TestShellWin() = default;

TestShellWin::~TestShellWin() {
  // Blocks until the input ends (ReadFile fails or reads nothing), since the reader thread uses
  // this object; a test must close its end of the pipe for the shell to be destroyed.
  if (mReader.joinable())
    mReader.join();
  // Destroys the window while mLog, mLock and the other members its focuser callback touches still
  // exist.
  mWindow.reset();
}

void TestShellWin::readCommandsFrom(HANDLE input) {
  mReader = std::thread([this, input] { readCommands(input); });
}

void TestShellWin::readCommands(HANDLE input) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  // Bytes gather in pending until a newline, so a line split across two reads is completed by the
  // next read; text after the last newline when the input ends is never run.
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
      // Parsed with exceptions off, so a malformed line gives a non-object value and is skipped by
      // the check below.
      Json line = Json::parse(pending.substr(0, lf), nullptr, false);
      pending.erase(0, lf + 1);
      if (!line.is_object() || !line.contains("invoke"))
        continue;
      const std::string name = line.value("invoke", "");
      // Missing args become an empty object, as the bridge script sends for undefined args.
      Json args = line.contains("args") ? line["args"] : Json::object();
      // The handler runs on the UI thread, like invoke(); name and args are copied into the task
      // because the reader moves on to the next line. Once the loop has ended, the task is
      // dropped.
      mLoop.dispatch([this, name, args] {
        try {
          // Without a handler, the answer logged is the string "no command handler" rather than an
          // error.
          Json answer = mCommands ? mCommands(name, args) : Json("no command handler");
          if (mLog)
            mLog(Severity::Info, "test shell: answer " + name + " " + answer.dump());
        } catch (const std::exception &e) {
          if (mLog)
            mLog(Severity::Info, "test shell: error " + name + " " + e.what());
        }
      });
    }
  }
}

void TestShellWin::setLog(LogFn log) {
  mLog = log;
  // The same log also hears exceptions escaping any task the loop runs, at Warn rather than Info.
  mLoop.setTaskErrorHandler([log](const std::string &e) {
    if (log)
      log(Severity::Warn, "test shell: a UI task failed: " + e);
  });
}
// The files are ignored, since no page is served.
void TestShellWin::setEmbeddedFiles(EmbeddedFiles) {}
void TestShellWin::setCommandHandler(CommandHandler handler) {
  mCommands = std::move(handler);
}
void TestShellWin::setLoadHandler(LoadHandler handler) {
  mLoad = std::move(handler);
}
void TestShellWin::setCacheHandler(std::shared_ptr<SchemeHandler> handler) {
  mCacheHandler = std::move(handler);
}

void TestShellWin::createWindow(const WindowOptions &options) {
  mWindow = std::make_unique<Win32Window>(options.title, options.width, options.height);
  // Where the WebView2 shell moves the focus into its webview, this one
  // records the call.
  mWindow->setContentFocuser([this] {
    {
      // Counted under mLock because webviewFocusCalls() reads the count from a test thread.
      std::lock_guard lock(mLock);
      ++mWebviewFocusCalls;
    }
    if (mLog)
      mLog(Severity::Info, "test shell: webview focus moved in (programmatic)");
  });
}

int TestShellWin::webviewFocusCalls() const {
  std::lock_guard lock(mLock);
  return mWebviewFocusCalls;
}

WindowControl &TestShellWin::window() {
  if (!mWindow)
    throw tirn::Error("no window yet");
  return *mWindow;
}

void TestShellWin::loadPage(const std::string &path) {
  if (mLog)
    mLog(Severity::Info, "test shell: page " + path + " stands in loaded");
  // Reports success to the load handler through the loop, so it never runs inside loadPage()
  // itself.
  if (mLoad)
    dispatch([this] { mLoad(true, ""); });
}

bool TestShellWin::emit(const std::string &event, Json payload) {
  // Once run() has returned, events are refused and not recorded.
  if (mLoop.ended())
    return false;
  if (mLog)
    mLog(Severity::Debug, "test shell: event " + event + " " + payload.dump());
  std::lock_guard lock(mLock);
  mEvents.emplace_back(event, std::move(payload));
  // Wakes every waitForEvent() caller to rescan the list.
  mEventAdded.notify_all();
  return true;
}

bool TestShellWin::dispatch(std::function<void()> task) {
  return mLoop.dispatch(std::move(task));
}

bool TestShellWin::dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  return mLoop.dispatchAfter(delay, std::move(task));
}

bool TestShellWin::isUiThread() const {
  return mLoop.isUiThread();
}

int TestShellWin::run() {
  return mLoop.run();
}

void TestShellWin::quit(int exitCode) {
  mLoop.quit(exitCode);
}

std::vector<std::string> TestShellWin::cacheSources() const {
  // The bare scheme and its https localhost origin, the same form cacheOrigin() builds for the
  // WebView2 shell.
  return {std::string(kCacheScheme) + ":", std::string("https://") + kCacheScheme + ".localhost"};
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
  // Returns a copy, so the caller can read it while events keep arriving.
  return mEvents;
}

std::optional<std::size_t> TestShellWin::waitForEvent(const std::string &name,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t from) const {
  std::unique_lock lock(mLock);
  std::optional<std::size_t> found;
  // The predicate is checked first, so an event already recorded returns at once, and then again
  // on each notification while holding the lock. With from 3 and the name at index 5, the result
  // is 5; on timeout it stays empty.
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
