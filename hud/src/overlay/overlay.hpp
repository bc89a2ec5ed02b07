// The overlay: control of the one HUD window. Over a game the window is a
// pane of glass (transparent, on top, click-through, hidden while it has
// nothing to show); the panel makes it interactive and hands the foreground
// back to the game when it closes.
//
// Threading: every public member may be called from any thread. Calls that
// touch the window run on the UI thread through Shell::dispatch and are
// waited for (inline when already there). The window record is one mutex,
// never held across a call into the shell. Delayed transitions wait on the
// UI loop's own timers (Shell::dispatchAfter).
//
// Ownership: made by create() and held by shared_ptr; the shell must outlive
// it. Delayed transitions hold only a weak reference.
#pragma once

#include "platform/desktop.hpp"
#include "shell/shell.hpp"
#include "shell/types.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tirnhud {

struct OverlayOptions {
  bool bench = false;
  bool stage = false;
  std::string appVersion;
  // Snapshot members that describe the webview engine and the log sink (the
  // engine's set-up and the platform come from the shell and the platform
  // layer).
  std::optional<std::string> webviewVersion;
  std::function<std::optional<std::string>()> logPath;
  std::function<bool()> logBroken;
};

class Overlay : public std::enable_shared_from_this<Overlay> {
public:
  static std::shared_ptr<Overlay> create(Shell &shell, OverlayOptions options, LogFn log);
  ~Overlay();
  Overlay(const Overlay &) = delete;
  Overlay &operator=(const Overlay &) = delete;

  // Window set-up, once, after Shell::createWindow(): the window guards,
  // click-through, bench or stage placement, the start-up bounds check,
  // "overlay installed".
  // Throws tirn::Error when start-up must stop.
  void install();

  // ---- Page commands. Each answers the window-state snapshot after the
  // action and throws tirn::Error carrying the text for the page.
  Json hudWindowState();
  Json hudMonitors(); // list of monitor records
  Json hudShow();
  Json hudHide(std::optional<std::int64_t> ms);
  Json hudSetClickThrough(bool on);
  Json hudProbeClickThrough(std::int64_t ms);
  Json hudSetBounds(const Rect &rect);
  Json hudCoverMonitor(std::int64_t index);
  Json hudFocusSelf();
  Json hudRestoreForeground(std::optional<std::int64_t> ms);
  Json hudOpenPanel();   // the caller sends the state report afterwards
  Json hudClosePanel();  // likewise
  Json hudTogglePanel(); // likewise
  // Stores hasContent and runs the content gate. True when the gate changed
  // the window's visibility (the caller then sends the state report).
  bool hudSetContent(bool visible);
  // Logs the page's viewport report.
  void hudReportViewport(const Json &args);

  // A "cmd" frame from tirnApp ("show", "hide", "panel.open",
  // "panel.close"; anything else does nothing). Failures are logged as
  // "cmd failed: {error}"; the caller sends the state report afterwards.
  void runServerCommand(const std::string &cmd);

  // ---- Operations for the attach tracker and the hotkey.
  // Conditional calls do nothing when the generation has moved and answer
  // nullopt ("skipped"); otherwise they answer the new generation.
  std::optional<std::uint64_t> setShown(bool show, bool conditional = false,
                                        std::uint64_t generation = 0);
  std::optional<std::uint64_t> setClickThrough(bool on, bool conditional = false,
                                               std::uint64_t generation = 0);
  void openPanel();
  void closePanel(bool handBack);
  bool togglePanel(); // answers the resulting panelOpen
  void focusSelf();
  void restoreForeground(bool benchRecovery, std::chrono::milliseconds delay);
  void setBounds(const Rect &rect);
  enum class GateResult { Unchanged, Changed, GaveUp };
  GateResult contentGate();
  // Written by the attach tracker: the game window, or none.
  void setAttached(std::optional<NativeWindow> window);

  // ---- Read-only facts (state report, tests).
  bool panelOpen() const;
  bool clickThrough() const;
  bool shown() const;
  bool hasContent() const;
  std::uint64_t generation() const;
  bool bench() const { return mOptions.bench; }
  bool stage() const { return mOptions.stage; }
  // The desktop's monitors (empty, with the warning logged, when they
  // cannot be listed).
  std::vector<MonitorRecord> monitorRecords();
  // The primary monitor's record, else the first; throws when there is none.
  MonitorRecord primaryMonitorRecord();

  // Ends every pending delayed transition ("skipped — the app is shutting
  // down"). Called by the host before the loop ends; also by the destructor.
  void shutdown();

  // The clamp every delayed transition uses: 200..120000 ms.
  static std::chrono::milliseconds clampDelay(std::int64_t ms);

private:
  Overlay(Shell &shell, OverlayOptions options, LogFn log);

  struct Record {
    std::optional<NativeWindow> previousForeground;
    std::optional<NativeWindow> attached;
    std::uint64_t generation = 0;
    std::optional<Rect> requestedBounds;
    bool shown = false;
    bool clickThrough = false;
    bool panelOpen = false;
    bool hasContent = false;
  };

  Json snapshot();
  WindowControl &win();
  DesktopQueries &desktop();
  template <class F> auto ui(F &&fn);
  void logLine(Severity severity, std::string_view text) const;
  void action(std::string_view label) const;
  template <class F> Json perform(std::string_view name, F &&body);
  void afterTransition();
  void transitionLog(std::string_view cause);
  void emitEvent(const std::string &event, Json payload, std::string_view failureText);
  // The delayed transition machinery ("{label} scheduled in ...").
  enum class Delayed { ReShow, ClickThroughOff };
  void scheduleDelayed(std::string label, std::chrono::milliseconds delay, Delayed what);
  void scheduleLater(std::chrono::milliseconds delay, std::function<void(Overlay &)> work);
  void fireDelayed(const std::string &label, std::chrono::steady_clock::time_point start,
                   std::chrono::milliseconds delay, Delayed what, std::uint64_t decidedOn);
  bool stopping() const;
  // True once for a pending delayed transition; false after shutdown().
  bool takePending(std::uint64_t ticket);
  void scheduleBoundsCheck(std::string label, std::optional<double> newScale);
  void boundsCheck(const std::string &label, std::optional<double> newScale);
  std::optional<MonitorRecord> monitorOfWindow(const std::vector<MonitorRecord> &records);

  Shell &mShell;
  const OverlayOptions mOptions;
  const LogFn mLog;
  mutable std::mutex mLock; // guards the members below
  Record mRecord;
  bool mStopping = false;
  std::uint64_t mLastTicket = 0;
  std::map<std::uint64_t, std::string> mPending; // delayed transitions by ticket: label
};

} // namespace tirnhud
