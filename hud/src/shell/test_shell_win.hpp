// A window shell for tests on Windows: the real Win32 HUD window and UI
// thread message loop, but no browser. Events the host emits are kept (and
// logged); page commands are run through invoke() as the page would.
//
// Threading: as Shell. invoke(), events() and waitForEvent() may be called
// from any thread except the UI thread.
#pragma once

#include "platform/desktop_win.hpp"
#include "shell/shell.hpp"
#include "shell/ui_loop_win.hpp"
#include "shell/window_win.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tirnhud {

class TestShellWin : public Shell {
public:
  TestShellWin();
  ~TestShellWin() override;

  // Runs a page command on the UI thread as the bridge would; throws what
  // the handler throws.
  Json invoke(const std::string &command, const Json &args);
  // Every event emitted so far, in order.
  std::vector<std::pair<std::string, Json>> events() const;
  // Waits for an event named `name` at index `from` or later.
  std::optional<std::size_t> waitForEvent(const std::string &name,
                                          std::chrono::milliseconds timeout,
                                          std::size_t from = 0) const;
  Win32Window &win32() { return *mWindow; }
  // How often the host moved the keyboard focus into the (stand-in) webview.
  int webviewFocusCalls() const;

  // Page commands from `input`, one JSON line each: {"invoke": name,
  // "args": {...}}. Each answer is logged as "test shell: answer {name}
  // {json}" or "test shell: error {name} {text}". Reads until the input
  // ends; the destructor waits for that.
  void readCommandsFrom(HANDLE input);

  void setLog(LogFn log) override;
  void setEmbeddedFiles(EmbeddedFiles files) override;
  void setCommandHandler(CommandHandler handler) override;
  void setLoadHandler(LoadHandler handler) override;
  void setCacheHandler(std::shared_ptr<SchemeHandler> handler) override;
  void createWindow(const WindowOptions &options) override;
  WindowControl &window() override;
  DesktopQueries &desktop() override { return *mDesktop; }
  void loadPage(const std::string &path) override;
  bool emit(const std::string &event, Json payload) override;
  bool dispatch(std::function<void()> task) override;
  bool dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool isUiThread() const override;
  int run() override;
  void quit(int exitCode) override;
  std::string engineVersion() const override { return "test shell"; }
  // No engine: what a shell reports that made no custom environment.
  EngineFacts engineFacts() const override { return {}; }
  std::vector<std::string> cacheSources() const override;
  std::vector<std::string> commandChannelSources() const override { return {}; }
  std::string pageUrl(const std::string &path) const override;

private:
  void readCommands(HANDLE input);

  UiLoopWin mLoop;
  std::thread mReader;                  // reads the command input; joined by the destructor
  std::unique_ptr<Win32Window> mWindow; // UI thread
  const std::unique_ptr<DesktopQueries> mDesktop = createDesktopQueries(); // UI thread
  LogFn mLog;                                                              // set before run()
  CommandHandler mCommands;                                                // set before run()
  LoadHandler mLoad;                                                       // set before run()
  std::shared_ptr<SchemeHandler> mCacheHandler;                            // set before run()

  mutable std::mutex mLock; // guards the members below
  std::vector<std::pair<std::string, Json>> mEvents;
  int mWebviewFocusCalls = 0;
  mutable std::condition_variable mEventAdded;
};

} // namespace tirnhud
