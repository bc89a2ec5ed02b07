/*
 * Wires the HUD process together and runs it. runHud parses options and opens the log, then
 * creates the shell window and webview, the overlay, the IPC plan and queues, settings, hotkeys
 * and the attach tracker, the pump and IPC thread, and finally the page commands. Only then does
 * it load the page and enter the loop. Most objects are local variables captured by reference in
 * lambdas handed to the shell, tracker and pump, so they must outlive the loop. The teardown after
 * run() stops them in a fixed order. The anonymous-namespace helpers adapt host objects to the
 * interfaces those components expect.
 */
#include "host.hpp"

#include "attach/tracker.hpp"
#include "attach/window_system.hpp"
#include "attach_state.hpp"
#include "cache_protocol.hpp"
#include "forwarder.hpp"
#include "ipc_pump.hpp"
#include "ipc_state.hpp"
#include "log.hpp"
#include "overlay.hpp"
#include "page_assets.hpp"
#include "page_commands.hpp"
#include "settings.hpp"
#include "settings_control.hpp"
#include "settings_hotkey.hpp"
#include "shell/shell.hpp"
#include "startup_options.hpp"

#include <tirn/error.hpp>
#include <tirn/hudipc/client.hpp>
#include <tirn/hudipc/config.hpp>

#include <glib.h>

#include <filesystem>
#include <memory>
#include <system_error>

#ifndef TIRNHUD_VERSION_LABEL
// Lets the file build when no version label is defined; versionLabel receives this value
// unchanged.
#define TIRNHUD_VERSION_LABEL ""
#endif

namespace tirnhud {

namespace hudipc = tirn::hudipc;

namespace {

// The same name registers the handler and asks the shell for the sources the policy must allow, so
// the two stay in step.
constexpr const char *kCacheScheme = "hudcache";

// The cast does no mapping, so it relies on Severity and LogLevel sharing numeric values.
void logFn(Severity severity, std::string_view text) {
  logLine(static_cast<LogLevel>(severity), text);
}

// Prefixes each item with a space so the result can follow a policy token directly: {"a","b"}
// gives " a b", and an empty list adds nothing.
std::string joined(const std::vector<std::string> &items) {
  std::string out;
  for (const auto &item : items) {
    out += ' ';
    out += item;
  }
  return out;
}

// Hands "hudcache" requests from the shell to the cache handler.
class CacheSchemeHandler final : public SchemeHandler {
public:
  // The context is shared with the host, which sets its sendReport later, once an IPC plan exists.
  explicit CacheSchemeHandler(std::shared_ptr<CacheContext> context)
      : mContext(std::move(context)) {}
  void handle(SchemeRequest request, std::shared_ptr<SchemeResponder> responder) override {
    // Copies the webview label, method and URI into a cache request; capturing the responder by
    // shared pointer keeps it alive as long as the reply callback exists.
    handleCacheRequest(CacheRequest{request.webviewLabel, request.method, request.uri}, mContext,
                       [responder](CacheResponse r) {
                         responder->respond(
                             SchemeResponse{r.status, std::move(r.headers), std::move(r.body)});
                       });
  }

private:
  std::shared_ptr<CacheContext> mContext;
};

// Stands in for the global hotkey service when the platform has none: every
// registration fails with the reason, so the failure is logged as usual.
class UnavailableHotkeys final : public HotkeyService {
public:
  // reason is the text of the exception that createHotkeyService threw.
  explicit UnavailableHotkeys(std::string reason) : mReason(std::move(reason)) {}
  void grab(const Shortcut &) override {
    // Throwing makes every registration attempt fail through the same error path a real service
    // failure takes.
    throw tirn::Error("the global hotkey service is unavailable", {mReason});
  }
  // Nothing is ever grabbed, so ungrab and setHandler have nothing to do.
  void ungrab(const Shortcut &) override {}
  void setHandler(std::function<void(const Shortcut &, bool)>) override {}

private:
  std::string mReason;
};

// Follow mode's calls into the overlay.
class OverlayFollow final : public attach::FollowTarget {
public:
  explicit OverlayFollow(std::shared_ptr<Overlay> overlay) : mOverlay(std::move(overlay)) {}
  void setAttachedWindow(std::optional<attach::WindowId> window) override {
    mOverlay->setAttached(window);
  }
  void setBounds(const attach::Rect &r) override {
    // Copies the tracker's rectangle into the overlay's Rect field by field.
    mOverlay->setBounds(Rect{r.x, r.y, r.width, r.height});
  }
  bool bench() const override { return mOverlay->bench(); }
  bool shown() const override { return mOverlay->shown(); }
  void setShown(bool show) override { mOverlay->setShown(show); }
  void contentGate() override { mOverlay->contentGate(); }
  void closePanelWithoutHandBack() override { mOverlay->closePanel(false); }

private:
  std::shared_ptr<Overlay> mOverlay;
};

// A task on the UI loop after a delay (a GLib timeout: the loop's own timer).
void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  // GLib keeps only a raw pointer, so the task is moved to the heap; the destroy notify passed
  // last deletes it when the source is removed.
  auto *owned = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(delay.count()),
      [](gpointer data) -> gboolean {
        // No exception may escape into GLib's C callback, so a failing task becomes a warning.
        try {
          (*static_cast<std::function<void()> *>(data))();
        } catch (const std::exception &e) {
          logWarn(std::string("a delayed task failed: ") + e.what());
        }
        // G_SOURCE_REMOVE makes this a one-shot timer: the callback runs once, then GLib calls the
        // destroy notify.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}

// The hooks capture shell, overlay and store by reference, so those must outlive the tracker;
// runHud stops the tracker before they go out of scope.
attach::TrackerHooks trackerHooks(Shell &shell, Overlay &overlay, SettingsStore &store,
                                  std::function<void()> stateReport) {
  attach::TrackerHooks hooks;
  hooks.settings = [&store] {
    // Settings are read on each call, so changes made through the store reach the tracker without
    // re-creating it.
    const HudSettings s = store.get();
    return attach::AttachSettings{s.blacklist, s.appExe, s.startupHint};
  };
  hooks.monitorBounds = [&overlay] {
    std::vector<attach::Rect> out;
    for (const auto &record : overlay.monitorRecords()) {
      // Each monitor record must carry a "bounds" member; at() throws when it is absent.
      const Rect r = rectFromJson(record.at("bounds"));
      out.push_back(attach::Rect{r.x, r.y, r.width, r.height});
    }
    return out;
  };
  hooks.emit = [&shell](const Json &state) { return shell.emit("hud://attach", state); };
  hooks.stateReport = std::move(stateReport);
  hooks.dispatchAfter = dispatchAfter;
  hooks.log = [](attach::LogLevel level, std::string_view text) {
    logLine(static_cast<LogLevel>(level), text);
  };
  return hooks;
}

// The webview's data folder: the environment's, else the fallback folder,
// made when needed.
std::optional<std::filesystem::path> prepareDataFolder(const EnvLookup &env) {
  // There are three outcomes. No choice gives nullopt, an environment folder is used as given
  // without creating it, and a fallback folder is created first.
  const DataFolderChoice choice = chooseDataFolder(env);
  if (!choice.folder) {
    return std::nullopt;
  }
  if (choice.fromEnvironment) {
    return std::filesystem::path(*choice.folder);
  }
  std::error_code ec;
  // create_directories reports no error when the folder already exists, so only real failures
  // reach the warning.
  std::filesystem::create_directories(*choice.folder, ec);
  if (ec) {
    logWarn("could not create fallback WebView2 data folder: " + ec.message());
    // A failure here does not stop start-up; the window is then created with no data folder.
    return std::nullopt;
  }
  logInfo("WEBVIEW2_USER_DATA_FOLDER unset — using fallback data folder (not spawned by tirnApp?)");
  return std::filesystem::path(*choice.folder);
}

// The IPC configuration and the status the page starts from; nullopt when
// the host runs standalone.
struct IpcPlan {
  hudipc::IpcConfig config;
  IpcStatus status;
};

// Attach mode always returns a plan, with the endpoint left unset until the attach file can be
// read. Spawn mode returns nullopt when decideWiring reported a missing variable.
std::optional<IpcPlan> planIpc(const IpcWiring &wiring, const std::string &version) {
  IpcPlan plan;
  plan.config.spawned = wiring.spawned;
  plan.config.clientVersion = version;
  plan.status.spawned = wiring.spawned;
  if (wiring.attachMode) {
    plan.status.mode = "Attach";
    if (wiring.attachFile) {
      hudipc::AttachFileLocation location{*wiring.attachFile, wiring.attachDisplay};
      plan.config.attachFile = location;
      try {
        // An absent or unreadable attach file is not an error here: the endpoint stays unset and
        // only an info line is logged.
        plan.config.endpoint = hudipc::readAttachFile(location);
        plan.status.pipe = plan.config.endpoint->pipe;
      } catch (const std::exception &) {
        logInfo("waiting for the attach file (" + wiring.attachDisplay + ")");
      }
    } else {
      logInfo("waiting for the attach file (" + wiring.attachDisplay + ")");
    }
    return plan;
  }
  if (wiring.missing) {
    logWarn("no IPC connection: missing environment variable " + *wiring.missing);
    return std::nullopt;
  }
  plan.status.mode = "Spawn";
  plan.status.pipe = wiring.pipe;
  // Precondition: when missing is unset, decideWiring has set both pipe and token, which are
  // dereferenced here.
  plan.config.endpoint = hudipc::Endpoint{*wiring.pipe, *wiring.token, false};
  return plan;
}

// Logs the start-up failure and yields the exit code 1 that runHud returns.
int fatal(const std::string &error) {
  logError("tirnHUD could not start: " + error);
  return 1;
}

} // namespace

// Cache sources are allowed only in img-src and command-channel sources only in connect-src;
// everything else is limited to the page's own origin or forbidden. With no extra sources, img-src
// reads "img-src 'self' blob: data:".
std::string contentSecurityPolicy(const std::vector<std::string> &cacheSources,
                                  const std::vector<std::string> &commandSources) {
  return "default-src 'self'; base-uri 'self'; form-action 'none'; img-src 'self'" +
         joined(cacheSources) +
         " blob: data:; media-src 'none'; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; script-src 'self'; connect-src 'self'" +
         joined(commandSources) + "; object-src 'none'; frame-src 'none'";
}

int runHud(const std::vector<std::string> &args) {
  // 1. Command line, environment and the log.
  const StartupOptions options = parseCommandLine(args);
  const EnvLookup env = processEnvironment();
  // The sink is opened only when at least one candidate path exists.
  const auto candidates =
      logCandidates(chooseLog(options, env), executableDir(), temporaryDir());
  if (!candidates.empty()) {
    LogSink::instance().open(candidates);
  }
  const std::string version = versionLabel(TIRNHUD_VERSION_LABEL);
  // 2. Who is starting.
  logInfo("tirnhud " + version + " starting (bench=" + (options.bench ? "true" : "false") +
          ", stage=" + (options.stage ? "true" : "false") + ")");
  if (const auto path = LogSink::instance().path()) {
    logInfo("writing this log to " + *path);
  }

  // 3. The window and its webview with the embedded page.
  const auto dataFolder = prepareDataFolder(env);
  std::unique_ptr<Shell> shell;
  try {
    shell = createShell();
  } catch (const std::exception &e) {
    return fatal(e.what());
  }
  // Set before any other set-up step so shell messages during set-up reach the log.
  shell->setLog(logFn);
  shell->setLoadHandler([](bool ok, const std::string &error) {
    if (ok) {
      logDebug("page loaded");
    } else {
      logWarn("the page failed to load: " + error);
    }
  });
  auto sessions = std::make_shared<SessionStore>();
  auto cache = std::make_shared<CacheContext>();
  cache->sessions = sessions;
  // commands is assigned only in step 7. The handler captures it by reference and throws "still
  // starting" until then, so early page commands get an error instead of a null dereference.
  std::unique_ptr<PageCommands> commands; // set before the loop runs
  try {
    shell->setEmbeddedFiles(embeddedPage());
    shell->registerScheme(kCacheScheme, std::make_shared<CacheSchemeHandler>(cache));
    shell->setCommandHandler([&commands](const std::string &name, const Json &commandArgs) {
      if (!commands) {
        throw tirn::Error("the host is still starting");
      }
      return commands->invoke(name, commandArgs);
    });
    WindowOptions window;
    // Computed after the scheme is registered, because the shell's scheme sources are part of the
    // policy.
    window.contentSecurityPolicy = contentSecurityPolicy(shell->schemeSources(kCacheScheme),
                                                         shell->commandChannelSources());
    window.dataFolder = dataFolder;
    shell->createWindow(window);
  } catch (const std::exception &e) {
    return fatal(std::string("could not create the HUD window / webview: ") + e.what());
  }

  // 4. The overlay.
  OverlayOptions overlayOptions;
  overlayOptions.bench = options.bench;
  overlayOptions.stage = options.stage;
  overlayOptions.appVersion = version;
  overlayOptions.webviewVersion = shell->engineVersion();
  // Given as callbacks rather than values, so the overlay reads the current log path and broken
  // state each time it asks.
  overlayOptions.logPath = [] { return LogSink::instance().path(); };
  overlayOptions.logBroken = [] { return LogSink::instance().broken(); };
  std::shared_ptr<Overlay> overlay;
  try {
    // install follows creation at once; a failure from either ends start-up with exit code 1.
    overlay = Overlay::create(*shell, overlayOptions, logFn);
    overlay->install();
  } catch (const std::exception &e) {
    return fatal(e.what());
  }

  // 6 (made early: the state report needs it). The link to tirnApp.
  const IpcWiring wiring = decideWiring(options, env);
  auto plan = planIpc(wiring, version);
  std::shared_ptr<IpcState> ipc;
  std::optional<hudipc::EventReceiver> eventReceiver;
  std::optional<hudipc::EventSender> eventSender;
  std::optional<hudipc::OutgoingReceiver> outgoingReceiver;
  if (plan) {
    // Each queue splits into a sender and a receiver. The outgoing sender goes to IpcState and the
    // event receiver to the pump; the other halves are kept for the IPC thread in step 6.
    auto [outTx, outRx] = hudipc::makeOutgoingQueue();
    auto [evTx, evRx] = hudipc::makeEventQueue();
    ipc = std::make_shared<IpcState>(std::move(outTx), plan->status);
    eventSender.emplace(std::move(evTx));
    eventReceiver.emplace(std::move(evRx));
    outgoingReceiver.emplace(std::move(outRx));
    // Without a plan, sendReport stays unset and the cache has no way to send reports.
    cache->sendReport = [ipc](Json frame) { ipc->trySend(std::move(frame)); };
  }

  // 5. Attach state, settings store and the global hotkey.
  AttachState attach;
  SettingsStore store;
  std::unique_ptr<HotkeyService> hotkeys;
  try {
    hotkeys = createHotkeyService();
  } catch (const std::exception &e) {
    hotkeys = std::make_unique<UnavailableHotkeys>(e.what());
  }
  std::unique_ptr<SettingsControl> settings;
  // Captures everything by reference, including settings, which is still null here; the settings
  // && check covers reports made before it exists. Does nothing when there is no IPC state.
  const auto stateReport = [&] {
    if (!ipc) {
      return;
    }
    try {
      StateInputs in;
      in.panelOpen = overlay->panelOpen();
      // The pump thread also calls stateReport, so the window's visibility is read through
      // runOnUi.
      in.visible = runOnUi(*shell, [&] { return shell->window().isVisible(); });
      in.attached = attach.attached();
      in.hotkeyRegistered = settings && settings->hotkeyRegistered();
      in.webviewVersion = shell->engineVersion();
      ipc->reporter().report(buildStateReport(in));
    } catch (const std::exception &e) {
      logDebug(std::string("could not report state: ") + e.what());
    }
  };
  // The attach tracker, on the UI thread; it follows the game in normal mode.
  std::unique_ptr<attach::WindowSystem> windows;
  std::shared_ptr<attach::Tracker> tracker;
  // follow lives on runHud's stack and the tracker is given its address, so the tracker is stopped
  // before runHud returns.
  OverlayFollow follow(overlay);
  try {
    windows = attach::createWindowSystem();
    tracker = attach::Tracker::create(*windows, &follow,
                                      trackerHooks(*shell, *overlay, store, stateReport),
                                      !options.bench && !options.stage);
    // Tasks from the attach state are run through runOnUi on the shell's UI thread.
    attach.connect(tracker, [&shell](const std::function<void()> &task) {
      runOnUi(*shell, [&task] { task(); });
    });
  } catch (const std::exception &e) {
    // Any failure here leaves tracker null, and the HUD runs without attach tracking.
    logWarn(std::string("attach tracking is off: ") + e.what());
  }
  const auto reclassify = [&attach] {
    try {
      attach.reevaluate();
    } catch (const std::exception &e) {
      logDebug(std::string("attach classification skipped: ") + e.what());
    }
  };
  // From here on, stateReport sees a non-null settings, and reclassify works on an attach state
  // that is connected when the tracker was made.
  settings = std::make_unique<SettingsControl>(*shell, store, *hotkeys, overlay, logFn,
                                               SettingsHooks{stateReport, reclassify});
  settings->start();
  // Skipped when the tracker could not be created.
  if (tracker) {
    tracker->start();
  }

  // 6. The IPC thread and the event pump.
  std::unique_ptr<Forwarder> forwarder;
  std::unique_ptr<IpcPump> pump;
  std::unique_ptr<hudipc::IpcThread> ipcThread;
  if (ipc) {
    // The forwarder numbers frames into the IpcState backlog and emits them through the shell.
    forwarder = std::make_unique<Forwarder>(
        ipc->backlog(),
        [&shell](const std::string &event, Json payload) { return shell->emit(event, std::move(payload)); });
    PumpHooks hooks;
    hooks.serverCommand = [&overlay](const std::string &cmd) { overlay->runServerCommand(cmd); };
    // A hello first updates settings, then re-runs attach classification against them.
    hooks.hello = [&](const Json &frame) {
      settings->onHello(frame);
      reclassify();
    };
    hooks.settings = [&](const Json &frame) { settings->onSettings(frame); };
    hooks.sessionStart = [&attach] { attach.sessionStarted(); };
    hooks.stateReport = stateReport;
    hooks.exit = [&shell](int code) { shell->quit(code); };
    // The pump is started before the IPC thread is created, so it is already receiving when the
    // thread begins producing events.
    pump = std::make_unique<IpcPump>(ipc, *forwarder, *sessions, cache, wiring.spawned, hooks);
    pump->start(std::move(*eventReceiver));
    try {
      ipcThread = std::make_unique<hudipc::IpcThread>(
          plan->config, std::move(*eventSender), std::move(*outgoingReceiver),
          [](const std::string &error) { logError("could not start the IPC runtime: " + error); });
    } catch (const std::exception &e) {
      logError(std::string("could not start the IPC thread: ") + e.what());
    }
    // Resets the optional so the host keeps no event sender of its own, whether or not the thread
    // took it.
    eventSender.reset();
  }

  // 7. Page commands, then the loop.
  commands = std::make_unique<PageCommands>(CommandTargets{
      overlay, settings.get(), &attach, ipc, wiring.spawned, stateReport,
      [&shell](int code) { shell->quit(code); }});
  shell->loadPage("index.html");
  // Blocks until the shell quits; the quit code becomes runHud's return value.
  const int code = shell->run();

  // Orderly end: tracking, pending transitions, the pump, the link, the IPC
  // thread.
  if (tracker) {
    // Stopped first so no tracker callback reaches the overlay while it shuts down.
    tracker->stop();
  }
  overlay->shutdown();
  if (pump) {
    // stop sets the pump's stopping flag before closing its queue, so the pump thread's finished
    // step does not ask the shell to quit again.
    pump->stop();
  }
  if (ipc) {
    ipc->closeLink();
  }
  ipcThread.reset();
  return code;
}

} // namespace tirnhud
