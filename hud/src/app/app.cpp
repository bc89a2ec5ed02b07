/*
 * Starts the HUD host. run() calls ten startup steps in a fixed order, each preceded by an
 * optional hook, and then runs the shell's UI loop. The steps build the window and webview, the
 * overlay, the IPC link plan and its queues, settings and hotkeys, and the attach tracker. They
 * then start the pump that takes IPC events and the IPC thread, make the page commands, and load
 * the page. The IpcState in mIpc is shared by cache reports, the pump, commands and state reports.
 * The queue ends made in planLink are moved out once by startPump and startIpcThread.
 */
#include "app/app.hpp"

#include "app/page_assets.hpp"
#include "platform/log.hpp"

#include <tirn/error.hpp>
#include <tirn/utf8_path.hpp>

#include <filesystem>
#include <system_error>

#ifndef TIRNHUD_VERSION_LABEL
// Without a label from the build, versionLabel receives an empty text.
#define TIRNHUD_VERSION_LABEL ""
#endif

namespace tirnhud {

namespace hudipc = tirn::hudipc;

namespace {

// Adapter with the callback signature components take, so they all write through logLine.
void logFn(LogLevel level, std::string_view text) {
  logLine(level, text);
}

// Puts a space before each item, so {"a","b"} gives " a b" and an empty list gives "". This lets
// sources follow a policy keyword directly.
std::string joined(const std::vector<std::string> &items) {
  std::string out;
  for (const auto &item : items) {
    out += ' ';
    out += item;
  }
  return out;
}

// Hands the cache scheme's requests from the shell to the cache handler.
class CacheSchemeHandler final : public SchemeHandler {
public:
  CacheSchemeHandler(std::shared_ptr<CacheContext> context, tirn::WorkerPool &readers)
      : mContext(std::move(context)), mReaders(readers) {}
  // Only the label, method and URI go on. The callback captures the responder's shared_ptr, which
  // keeps it alive for as long as handleCacheRequest holds that callback.
  void handle(SchemeRequest request, std::shared_ptr<SchemeResponder> responder) override {
    handleCacheRequest(
        CacheRequest{request.webviewLabel, request.method, request.uri}, mContext, mReaders,
        [responder](CacheResponse r) {
          responder->respond(SchemeResponse{r.status, std::move(r.headers), std::move(r.body)});
        });
  }

private:
  std::shared_ptr<CacheContext> mContext;
  tirn::WorkerPool &mReaders; // outlives the loop that calls handle()
};

// The webview's data folder: the environment's, else the fallback folder,
// made when needed.
std::optional<std::filesystem::path> prepareDataFolder(const EnvLookup &env) {
  const DataFolderChoice choice = chooseDataFolder(env);
  // With no folder chosen, the window is created with dataFolder left empty.
  if (!choice.folder) {
    return std::nullopt;
  }
  // A folder from the environment is used as given, without being created.
  if (choice.fromEnvironment) {
    return tirn::pathFromUtf8(*choice.folder);
  }
  // The error_code overload turns a creation failure into a logged warning and no folder, instead
  // of an exception out of createWindow.
  std::error_code ec;
  std::filesystem::create_directories(tirn::pathFromUtf8(*choice.folder), ec);
  if (ec) {
    logWarn("could not create fallback WebView2 data folder: " + ec.message());
    return std::nullopt;
  }
  logInfo("WEBVIEW2_USER_DATA_FOLDER unset — using fallback data folder (not spawned by tirnApp?)");
  return tirn::pathFromUtf8(*choice.folder);
}

} // namespace

std::string contentSecurityPolicy(const std::vector<std::string> &cacheSources,
                                  const std::vector<std::string> &commandSources) {
  // Cache sources join img-src and command channel sources join connect-src. For example, cache
  // sources {"x"} give "img-src 'self' x blob: data:". Every other directive is fixed.
  return "default-src 'self'; base-uri 'self'; form-action 'none'; img-src 'self'" +
         joined(cacheSources) +
         " blob: data:; media-src 'none'; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; script-src 'self'; connect-src 'self'" +
         joined(commandSources) + "; object-src 'none'; frame-src 'none'";
}

std::string_view stepName(StartStep step) {
  switch (step) {
  case StartStep::Log:
    return "log";
  case StartStep::Window:
    return "window";
  case StartStep::Overlay:
    return "overlay";
  case StartStep::Link:
    return "link";
  case StartStep::Settings:
    return "settings";
  case StartStep::Attach:
    return "attach";
  case StartStep::Pump:
    return "pump";
  case StartStep::IpcThread:
    return "ipc-thread";
  case StartStep::Commands:
    return "commands";
  case StartStep::Page:
    return "page";
  }
  // Reached only for values outside the listed enumerators.
  return "unknown";
}

App::LinkThread::LinkThread(std::shared_ptr<IpcState> ipc, hudipc::IpcConfig config,
                            hudipc::EventSender events, hudipc::OutgoingReceiver outgoing)
    : mIpc(std::move(ipc)), mThread(std::move(config), std::move(events), std::move(outgoing),
                                    [](const std::string &error) {
                                      logError("could not start the IPC runtime: " + error);
                                    }) {}

// The body runs before members are destroyed, so the link is closed before mThread's destructor
// joins.
App::LinkThread::~LinkThread() {
  // The client stops with "shutdown requested"; mThread then joins.
  mIpc->closeLink();
}

App::App(std::vector<std::string> args, StepHook beforeStep)
    : mArgs(std::move(args)), mBeforeStep(std::move(beforeStep)) {}

App::~App() {
  // The tracker and overlay are shut down in the body, before any member is destroyed.
  if (mTracker) {
    mTracker->stop();
  }
  if (mOverlay) {
    mOverlay->shutdown();
  }
}

int App::run() {
  // The order matters. planLink precedes startSettings. Commands exist before the page loads, and
  // until makeCommands runs the command handler throws "the host is still starting".
  try {
    step(StartStep::Log, &App::startLog);
    step(StartStep::Window, &App::createWindow);
    step(StartStep::Overlay, &App::installOverlay);
    step(StartStep::Link, &App::planLink);
    step(StartStep::Settings, &App::startSettings);
    step(StartStep::Attach, &App::startTracking);
    step(StartStep::Pump, &App::startPump);
    step(StartStep::IpcThread, &App::startIpcThread);
    step(StartStep::Commands, &App::makeCommands);
    step(StartStep::Page, &App::loadPage);
  } catch (const std::exception &e) {
    logError(std::string("tirnHUD could not start: ") + e.what());
    // mShell is still null when startLog or createShell failed; then there is no loop to end.
    if (mShell) {
      // Ends the loop before it ran: tasks the pump waits on are dropped, so
      // the orderly end never waits for a loop that will not turn.
      mShell->quit(kStartupFailed);
      mShell->run();
    }
    return kStartupFailed;
  }
  // The loop's exit code is the host's, set by quit() from the pump's exit hook or from page
  // commands.
  return mShell->run();
}

// A hook that throws a std::exception stops startup before its step runs, through run()'s handler.
void App::step(StartStep which, void (App::*method)()) {
  if (mBeforeStep) {
    mBeforeStep(which);
  }
  (this->*method)();
}

// Command line, environment and the log; then who is starting.
void App::startLog() {
  mOptions = parseCommandLine(mArgs);
  mEnv = processEnvironment();
  const auto candidates = logCandidates(chooseLog(mOptions, mEnv), executableDir(), temporaryDir());
  // With no candidates, no log file is opened and logging continues without one.
  if (!candidates.empty()) {
    LogSink::instance().open(candidates);
  }
  mVersion = versionLabel(TIRNHUD_VERSION_LABEL);
  logInfo("tirnhud " + mVersion + " starting (bench=" + (mOptions.bench ? "true" : "false") +
          ", stage=" + (mOptions.stage ? "true" : "false") + ")");
  if (const auto path = LogSink::instance().path()) {
    logInfo("writing this log to " + *path);
  }
}

// The window and its webview with the embedded page.
void App::createWindow() {
  // The data folder is settled before the shell exists; failing to make it only logs.
  const auto dataFolder = prepareDataFolder(mEnv);
  mShell = createShell();
  try {
    mShell->setLog(logFn);
    mShell->setLoadHandler([](bool ok, const std::string &error) {
      if (ok) {
        logDebug("page loaded");
      } else {
        logWarn("the page failed to load: " + error);
      }
    });
    // Shares the session store with the cache context before the cache handler is installed, so
    // every cache request can see it.
    mCache->sessions = mSessions;
    mShell->setEmbeddedFiles(embeddedPage());
    mShell->setCacheHandler(std::make_shared<CacheSchemeHandler>(mCache, mCacheReaders));
    // Captures `this`; the handler can be reached before makeCommands, hence the null check.
    mShell->setCommandHandler([this](const std::string &name, const Json &commandArgs) {
      if (!mCommands) {
        throw tirn::Error("the host is still starting");
      }
      return mCommands->invoke(name, commandArgs);
    });
    WindowOptions window;
    window.contentSecurityPolicy =
        contentSecurityPolicy(mShell->cacheSources(), mShell->commandChannelSources());
    window.dataFolder = dataFolder;
    mShell->createWindow(window);
  } catch (const WebviewNotResponding &) {
    throw;
  } catch (const std::exception &e) {
    throw tirn::Error(std::string("could not create the HUD window / webview: ") + e.what());
  }
}

void App::installOverlay() {
  OverlayOptions options;
  options.bench = mOptions.bench;
  options.stage = mOptions.stage;
  options.appVersion = mVersion;
  options.webviewVersion = mShell->engineVersion();
  // These read the log sink each time they are called, not once at install.
  options.logPath = [] { return LogSink::instance().path(); };
  options.logBroken = [] { return LogSink::instance().broken(); };
  mOverlay = Overlay::create(*mShell, options, logFn);
  mOverlay->install();
}

// The link's configuration and queues (the state report needs the link
// before the settings start); nothing runs yet.
void App::planLink() {
  // Three outcomes. Attach mode waits for the file when it is missing or unreadable. A missing
  // variable returns before any queue exists, so mIpc stays null and the pump, IPC thread and
  // state reports do nothing. Spawn mode relies on decideWiring having set pipe and token.
  mWiring = decideWiring(mOptions, mEnv);
  LinkPlan plan;
  plan.config.spawned = mWiring.spawned;
  plan.config.clientVersion = mVersion;
  plan.status.spawned = mWiring.spawned;
  const auto waitForAttachFile = [&] {
    logInfo("waiting for the attach file (" + mWiring.attachDisplay + ")");
  };
  if (mWiring.attachMode) {
    plan.status.mode = "Attach";
    if (mWiring.attachFile) {
      hudipc::AttachFileLocation location{tirn::pathFromUtf8(*mWiring.attachFile),
                                          mWiring.attachDisplay};
      plan.config.attachFile = location;
      // Any read failure leaves the endpoint unset, so the client waits for the file instead of
      // startup failing.
      try {
        plan.config.endpoint = hudipc::readAttachFile(location);
        plan.status.pipe = plan.config.endpoint->pipe;
      } catch (const std::exception &) {
        waitForAttachFile();
      }
    } else {
      waitForAttachFile();
    }
  } else if (mWiring.missing) {
    logWarn("no IPC connection: missing environment variable " + *mWiring.missing);
    return;
  } else {
    plan.status.mode = "Spawn";
    plan.status.pipe = mWiring.pipe;
    plan.config.endpoint = hudipc::Endpoint{*mWiring.pipe, *mWiring.token, false};
  }
  auto [outTx, outRx] = hudipc::makeOutgoingQueue();
  auto [evTx, evRx] = hudipc::makeEventQueue();
  // IpcState holds the sending end of the outgoing queue; the other three ends wait in optionals
  // until the pump and thread steps take them.
  mIpc = std::make_shared<IpcState>(std::move(outTx), plan.status);
  mEventSender.emplace(std::move(evTx));
  mEventReceiver.emplace(std::move(evRx));
  mOutgoing.emplace(std::move(outRx));
  // Captures a copy of the shared_ptr, not `this`, so reports keep IpcState alive.
  mCache->sendReport = [ipc = mIpc](Json frame) { ipc->trySend(std::move(frame)); };
  mPlan = std::move(plan);
}

// Settings store and the global hotkey; a platform without a hotkey service
// still starts (every registration then fails with the reason).
void App::startSettings() {
  try {
    mHotkeys = createHotkeyService(logFn);
  } catch (const std::exception &e) {
    mHotkeys = unavailableHotkeys(e.what());
  }
  mSettings = std::make_unique<SettingsControl>(
      *mShell, mStore, *mHotkeys, mOverlay, logFn,
      SettingsHooks{[this] { reportState(); }, [this] { reclassify(); }});
  mSettings->start();
}

// The attach tracker on the UI thread; it follows the game in normal mode.
// Without a window system the host runs on with nothing attached.
void App::startTracking() {
  attach::TrackerHooks hooks;
  hooks.settings = [this] {
    const HudSettings s = mStore.get();
    return attach::AttachSettings{s.blacklist, s.appExe, s.startupHint};
  };
  hooks.monitors = [this] { return mOverlay->monitorRecords(); };
  hooks.emit = [this](const Json &state) { return mShell->emit("hud://attach", state); };
  hooks.stateReport = [this] { reportState(); };
  hooks.dispatchAfter = [this](std::chrono::milliseconds delay, std::function<void()> task) {
    mShell->dispatchAfter(delay, std::move(task));
  };
  hooks.log = logFn;
  try {
    mWindows = attach::createWindowSystem();
    mFollow = std::make_unique<OverlayFollow>(mOverlay);
    // The last argument is true only when neither bench nor stage is set.
    mTracker = attach::Tracker::create(*mWindows, mFollow.get(), std::move(hooks),
                                       !mOptions.bench && !mOptions.stage);
  } catch (const std::exception &e) {
    logWarn(std::string("attach tracking is off: ") + e.what());
    return;
  }
  mAttach.connect(mTracker, [this](const std::function<void()> &task) {
    runOnUi(*mShell, [&task] { task(); });
  });
  mTracker->start();
}

void App::startPump() {
  if (!mIpc) {
    return;
  }
  mForwarder =
      std::make_unique<Forwarder>(mIpc->backlog(), [this](const std::string &event, Json payload) {
        return mShell->emit(event, std::move(payload));
      });
  PumpHooks hooks;
  hooks.serverCommand = [this](const std::string &cmd) { mOverlay->runServerCommand(cmd); };
  hooks.hello = [this](const Json &frame) {
    mSettings->onHello(frame);
    reclassify();
  };
  hooks.settings = [this](const Json &frame) { mSettings->onSettings(frame); };
  hooks.sessionStart = [this] { mAttach.sessionStarted(); };
  hooks.stateReport = [this] { reportState(); };
  hooks.exit = [this](int code) { mShell->quit(code); };
  mPump = std::make_unique<IpcPump>(mIpc, *mForwarder, *mSessions, mCache, mWiring.spawned, hooks);
  // start() takes the receiver; reset() then empties the moved-from optional.
  mPump->start(std::move(*mEventReceiver));
  mEventReceiver.reset();
}

// Without the thread the pump sees its queue end and the host runs on
// without IPC.
void App::startIpcThread() {
  if (!mIpc) {
    return;
  }
  try {
    mLinkThread = std::make_unique<LinkThread>(mIpc, mPlan->config, std::move(*mEventSender),
                                               std::move(*mOutgoing));
  } catch (const std::exception &e) {
    logError(std::string("could not start the IPC thread: ") + e.what());
  }
  // Both ends are dropped even when construction threw, so no leftover event sender keeps the
  // pump's queue open.
  mEventSender.reset();
  mOutgoing.reset();
}

void App::makeCommands() {
  mCommands = std::make_unique<PageCommands>(
      CommandTargets{mOverlay, mSettings.get(), &mAttach, mIpc, mWiring.spawned,
                     [this] { reportState(); }, [this](int code) { mShell->quit(code); }});
}

void App::loadPage() {
  mShell->loadPage("index.html");
}

// Builds and sends the state report; any thread.
void App::reportState() {
  if (!mIpc) {
    return;
  }
  try {
    StateInputs in;
    in.panelOpen = mOverlay->panelOpen();
    // Visibility is read on the UI thread through runOnUi, because reports can come from any
    // thread.
    in.visible = runOnUi(*mShell, [&] { return mShell->window().isVisible(); });
    in.attached = mAttach.attached();
    // mSettings is null when a report comes before startSettings has run.
    in.hotkeyRegistered = mSettings && mSettings->hotkeyRegistered();
    in.webviewVersion = mShell->engineVersion();
    mIpc->reporter().report(buildStateReport(in));
  } catch (const std::exception &e) {
    logDebug(std::string("could not report state: ") + e.what());
  }
}

// A new classification after a settings change or a "hello"; skipped once
// the UI loop has ended.
void App::reclassify() {
  try {
    mAttach.reevaluate();
  } catch (const std::exception &e) {
    logDebug(std::string("attach classification skipped: ") + e.what());
  }
}

int runHud(const std::vector<std::string> &args) {
  // The App lives on the heap for the whole run and is destroyed after the loop returns.
  auto app = std::make_unique<App>(args);
  return app->run();
}

} // namespace tirnhud
