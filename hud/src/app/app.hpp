// tirnhud's application object: it owns every subsystem of the host (the
// window shell, the overlay, the settings and hotkey, the attach tracker, the link to tirnApp
// with its event pump and IPC thread, the page commands) and starts them in
// order, one short step each.
//
// The members are declared in dependency order: each may use the ones
// declared before it, so destruction, in reverse, is the orderly end
// (commands, then the pump, then the link and its thread, then the
// settings, the overlay and last the window). Nothing another thread uses
// lives on a stack frame.
//
// Threading: made, run and destroyed on the UI thread (the process's main
// thread). The pump, the IPC thread and the cache readers call into members
// through the hooks wired in the start-up steps.
#pragma once

#include "app/attach_state.hpp"
#include "app/commands.hpp"
#include "app/overlay_follow.hpp"
#include "app/startup_options.hpp"
#include "attach/tracker.hpp"
#include "attach/window_system.hpp"
#include "cache/protocol.hpp"
#include "cache/session_info.hpp"
#include "ipc/forwarder.hpp"
#include "ipc/pump.hpp"
#include "ipc/state.hpp"
#include "overlay/overlay.hpp"
#include "settings/control.hpp"
#include "settings/hotkey.hpp"
#include "settings/store.hpp"
#include "shell/shell.hpp"

#include <tirn/hudipc/client.hpp>
#include <tirn/hudipc/config.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirnhud {

// The exit code of a start-up that failed.
inline constexpr int kStartupFailed = 1;

// The content security policy of the page, given the sources the shell uses
// for the "hudcache" scheme and for its command channel.
std::string contentSecurityPolicy(const std::vector<std::string> &cacheSources,
                                  const std::vector<std::string> &commandSources);

// The start-up steps, in the order App::run() takes them.
enum class StartStep {
  Log,
  Window,
  Overlay,
  Link,
  Settings,
  Attach,
  Pump,
  IpcThread,
  Commands,
  Page
};
std::string_view stepName(StartStep step);

// Called before each start-up step; throwing fails start-up there (tests
// use it to fail each step in turn).
using StepHook = std::function<void(StartStep)>;

class App {
public:
  explicit App(std::vector<std::string> args, StepHook beforeStep = {});
  // The orderly end: pending overlay transitions first, then every member
  // in reverse declaration order.
  ~App();
  App(const App &) = delete;
  App &operator=(const App &) = delete;

  // Starts every subsystem and runs the UI loop. Answers the process's exit
  // code: the code given to the loop's quit, or kStartupFailed after
  // logging "tirnHUD could not start: {error}".
  int run();

private:
  void step(StartStep step, void (App::*method)());
  void startLog();
  void createWindow();
  void installOverlay();
  void planLink();
  void startSettings();
  void startTracking();
  void startPump();
  void startIpcThread();
  void makeCommands();
  void loadPage();
  void reportState();
  void reclassify();

  // Ends the IPC thread: closes the link so the client stops, then joins.
  class LinkThread {
  public:
    LinkThread(std::shared_ptr<IpcState> ipc, tirn::hudipc::IpcConfig config,
               tirn::hudipc::EventSender events, tirn::hudipc::OutgoingReceiver outgoing);
    ~LinkThread();

  private:
    std::shared_ptr<IpcState> mIpc;
    tirn::hudipc::IpcThread mThread;
  };

  // The IPC configuration and the status the page starts from.
  struct LinkPlan {
    tirn::hudipc::IpcConfig config;
    IpcStatus status;
  };

  // Start-up facts: written by the first steps, read-only afterwards.
  const std::vector<std::string> mArgs;
  const StepHook mBeforeStep;
  StartupOptions mOptions;
  EnvLookup mEnv;
  std::string mVersion;
  IpcWiring mWiring;

  // UI thread; the window and the loop the rest run on.
  std::unique_ptr<Shell> mShell;
  // Shared with the cache readers; the store is written by the pump.
  std::shared_ptr<SessionStore> mSessions = std::make_shared<SessionStore>();
  std::shared_ptr<CacheContext> mCache = std::make_shared<CacheContext>();
  // Any thread posts; ends (finishing queued reads) before the shell goes.
  tirn::WorkerPool mCacheReaders{"hudcache", kCacheReaderThreads, kCacheReadsWaiting};
  // Thread-safe; shared with the settings and the commands.
  std::shared_ptr<Overlay> mOverlay;
  // The link to tirnApp (null when standalone); thread-safe.
  std::shared_ptr<IpcState> mIpc;
  std::optional<LinkPlan> mPlan;
  std::optional<tirn::hudipc::EventSender> mEventSender;     // until the IPC thread takes it
  std::optional<tirn::hudipc::EventReceiver> mEventReceiver; // until the pump takes it
  std::optional<tirn::hudipc::OutgoingReceiver> mOutgoing;   // until the IPC thread takes it
  // Thread-safe.
  SettingsStore mStore;
  // UI thread; tracking is off (every attach command still answers) when
  // the window system cannot be reached.
  std::unique_ptr<attach::WindowSystem> mWindows;
  std::unique_ptr<OverlayFollow> mFollow;
  std::shared_ptr<attach::Tracker> mTracker;
  // Thread-safe; the tracker's answers once connected.
  AttachState mAttach;
  std::unique_ptr<HotkeyService> mHotkeys; // UI thread
  std::unique_ptr<SettingsControl> mSettings;
  // Pump thread.
  std::unique_ptr<Forwarder> mForwarder;
  // Destroyed after the pump has stopped: closes the link, then joins.
  std::unique_ptr<LinkThread> mLinkThread;
  std::unique_ptr<IpcPump> mPump;
  // UI thread (the shell's command handler).
  std::unique_ptr<PageCommands> mCommands;
};

// Runs tirnhud with the process's command line (without the program name).
int runHud(const std::vector<std::string> &args);

} // namespace tirnhud
