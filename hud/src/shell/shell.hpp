// The window shell: one window holding one webview that shows the embedded
// HUD page, the bridge between that page and the host, and the UI thread's
// event loop. The host owns this interface; each platform provides one
// implementation (GTK 3 + WebKitGTK on Linux), made by createShell().
//
// Threading: the shell's object is created, configured and run on the UI
// thread. emit(), dispatch(), quit() and isUiThread() may be called from any
// thread; everything else only on the UI thread. Command handlers, the load
// handler and the cache scheme handler are called on the UI thread.
//
// The page sees the bridge as `window.tirnHost` (invoke, listen, cacheUrl),
// installed before any page script runs.
#pragma once

#include "platform/desktop.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"

#include <tirn/error.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tirnhud {

// One file of the embedded page. The bytes are not copied: they must live as
// long as the shell (static data compiled into the executable).
struct EmbeddedFile {
  std::string_view bytes;
  std::string mime; // e.g. "text/html; charset=utf-8"
};
// Keyed by the path inside the page without a leading "/" ("index.html",
// "assets/app.js").
using EmbeddedFiles = std::map<std::string, EmbeddedFile, std::less<>>;

struct WindowOptions {
  std::string label = "hud";
  std::string title = "tirnHUD";
  int width = 960; // logical pixels
  int height = 640;
  // Sent as the Content-Security-Policy header of every embedded file.
  std::string contentSecurityPolicy;
  // The webview's data folder; none keeps no data on disk.
  std::optional<std::filesystem::path> dataFolder;
};

// The custom scheme of the session's cached images. Only the shell spells
// it out to the webview (registration, policy sources, the page's
// cacheUrl()); the host hands its requests to one handler.
inline constexpr const char *kCacheScheme = "hudcache";

// A request of the cache scheme.
struct SchemeRequest {
  std::string method; // "GET", "POST", ...
  std::string uri;    // the whole URL
  std::string webviewLabel;
};

struct SchemeResponse {
  int status = 200;
  // Every header of the answer, Content-Type included.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one scheme request. respond() may be called from any thread, once;
// a responder dropped without answering answers 500.
class SchemeResponder {
public:
  virtual ~SchemeResponder() = default;
  virtual void respond(SchemeResponse response) = 0;
};

class SchemeHandler {
public:
  virtual ~SchemeHandler() = default;
  // Called on the UI thread for every request; must return quickly (hand
  // slow work to a thread of its own and answer through the responder).
  virtual void handle(SchemeRequest request, std::shared_ptr<SchemeResponder> responder) = 0;
};

// How the webview engine was set up, for the window-state snapshot's
// `webview2` member: made in the custom (hardened) environment, and whether
// reputation checking was switched off (none when the engine has no such
// switch or it was not reached).
struct EngineFacts {
  bool customEnvironment = false;
  std::optional<bool> reputationCheckingDisabled;
};

// A page command: name and argument object in, JSON answer out (null for
// "answers nothing"). Throwing rejects the page's promise with the
// exception's text (for tirn::Error: message and causes).
using CommandHandler = std::function<Json(const std::string &name, const Json &args)>;

// Called once per finished navigation: ok, or the load error's text.
using LoadHandler = std::function<void(bool ok, const std::string &error)>;

class Shell {
public:
  virtual ~Shell() = default;

  // Where the shell's own warnings go (a failed task, a crashed web
  // process). Before run().
  virtual void setLog(LogFn log) = 0;

  // Configuration, before createWindow()/loadPage().
  virtual void setEmbeddedFiles(EmbeddedFiles files) = 0;
  virtual void setCommandHandler(CommandHandler handler) = 0;
  virtual void setLoadHandler(LoadHandler handler) = 0;
  // Every request of the cache scheme (kCacheScheme) goes to `handler`;
  // before createWindow().
  virtual void setCacheHandler(std::shared_ptr<SchemeHandler> handler) = 0;

  // Creates the window (hidden) and its webview. Throws tirn::Error, or
  // WebviewNotResponding when the engine does not answer in time.
  virtual void createWindow(const WindowOptions &options) = 0;
  // The window; only after createWindow().
  virtual WindowControl &window() = 0;
  // The desktop around it (monitors, the foreground); only after
  // createWindow().
  virtual DesktopQueries &desktop() = 0;
  // Navigates to an embedded file ("index.html").
  virtual void loadPage(const std::string &path) = 0;

  // Delivers an event to the page's listeners, in emission order; events
  // emitted close together reach the page in one batch. Events emitted
  // while no page is loaded (or before it listens) are not kept. Any
  // thread. False when the shell no longer delivers events (the loop has
  // ended).
  virtual bool emit(const std::string &event, Json payload) = 0;
  // Runs `task` on the UI thread. Any thread. False (task dropped) once the
  // loop has ended; tasks still queued when it ends are destroyed unrun.
  virtual bool dispatch(std::function<void()> task) = 0;
  // Runs `task` on the UI thread once `delay` has passed, on the loop's own
  // timer. Any thread. False (task dropped) once the loop has ended; tasks
  // still waiting when it ends are destroyed unrun.
  virtual bool dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual bool isUiThread() const = 0;

  // Runs the event loop until quit(); answers the code given to quit().
  virtual int run() = 0;
  virtual void quit(int exitCode) = 0;

  // The webview engine's name and version ("WebKitGTK 2.50.6").
  virtual std::string engineVersion() const = 0;
  // How the engine was set up; fixed once createWindow() has returned.
  virtual EngineFacts engineFacts() const = 0;
  // Content-security-policy sources that match the cache scheme's URLs in
  // every form the webview presents them.
  virtual std::vector<std::string> cacheSources() const = 0;
  // Sources the page's command channel needs in connect-src (may be empty).
  virtual std::vector<std::string> commandChannelSources() const = 0;
  // The URL the page uses for an embedded path.
  virtual std::string pageUrl(const std::string &path) const = 0;
};

// The platform's shell. Throws tirn::Error when the toolkit cannot start
// (for example without a display).
std::unique_ptr<Shell> createShell();

// The UI loop no longer runs tasks: the app is shutting down.
class ShuttingDown : public tirn::Error {
public:
  ShuttingDown() : tirn::Error("the app is shutting down") {}
};

// The webview engine did not answer in time: start-up ends with this text as
// it is, not wrapped as a window that could not be made.
class WebviewNotResponding : public tirn::Error {
public:
  explicit WebviewNotResponding(const std::string &message) : tirn::Error(message) {}
};

// Throws ShuttingDown.
[[noreturn]] void throwShuttingDown();

// Runs `fn` on the UI thread and waits for its result (or exception). Runs
// inline when already on the UI thread. Throws ShuttingDown when the loop
// no longer runs tasks.
template <class F> auto runOnUi(Shell &shell, F &&fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (shell.isUiThread())
    return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  bool queued = shell.dispatch([promise, f = std::forward<F>(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!queued)
    throwShuttingDown();
  try {
    return future.get();
  } catch (const std::future_error &) {
    throwShuttingDown(); // dropped unrun when the loop ended
  }
}

} // namespace tirnhud
