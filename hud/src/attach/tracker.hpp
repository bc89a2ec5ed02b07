// The attach tracker: decides whether the foreground window is a game the
// HUD sits on, publishes the attach state (hud://attach and the state report
// to tirnApp) and, in follow mode, keeps the overlay over the game.
//
// Threading: classify(), the location rule, start() and stop() run on the
// UI thread (the window system is only asked there). state(), attached(),
// takeFirstAttach(), sessionStarted() and follow() may be called from any
// thread. The tracker lock is never held across a call into the window
// system, the follow target or the hooks.
//
// Ownership: made by create() and held by shared_ptr; delayed flushes hold
// only a weak reference. The window system and the follow target must
// outlive it.
#pragma once

#include "attach/types.hpp"
#include "attach/window_system.hpp"
#include "platform/json.hpp"
#include "platform/log_level.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tirnhud::attach {

using Clock = std::chrono::steady_clock;

// The overlay operations follow mode uses. Called on the UI thread; failures
// throw and are logged by the tracker.
class FollowTarget {
public:
  virtual ~FollowTarget() = default;
  // The window record's attached window (none: nothing attached).
  virtual void setAttachedWindow(std::optional<WindowId> window) = 0;
  virtual void setBounds(const Rect &rect) = 0;
  virtual bool bench() const = 0;
  virtual bool shown() const = 0;
  virtual void setShown(bool show) = 0; // unconditional
  virtual void contentGate() = 0;
  virtual void closePanelWithoutHandBack() = 0;
};

struct TrackerHooks {
  // The settings snapshot (the defaults when unset).
  std::function<AttachSettings()> settings;
  // The desktop's monitor list (the overlay's); the window's monitor and its
  // index come from it.
  std::function<std::vector<MonitorRecord>()> monitors;
  // Emits hud://attach; false or a throw is a failed emission.
  std::function<bool(const Json &state)> emit;
  // Sends the host's state report to tirnApp.
  std::function<void()> stateReport;
  // Runs a task on the UI thread after a delay.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> dispatchAfter;
  std::function<Clock::time_point()> now; // steady clock unless a test sets it
  std::function<void(LogLevel, std::string_view)> log;
};

class Tracker : public std::enable_shared_from_this<Tracker> {
public:
  // `follow` may be null (nothing to follow with). `followAtStart`: true in
  // normal mode, false in bench and stage mode.
  static std::shared_ptr<Tracker> create(WindowSystem &system, FollowTarget *follow,
                                         TrackerHooks hooks, bool followAtStart);

  // Starts the window system's events (a failure is logged; tracking is then
  // off but every command still works) and classifies once.
  void start();
  // Stops the events; later events and flushes are ignored.
  void stop();

  // The full classification; also what hud_reevaluate_attach, a settings
  // change and a "hello" run.
  void classify();
  // A move or resize of `window`.
  void locationChanged(WindowId window);

  // {"attached", "reason", "firstAttach"}.
  Json state() const;
  // The attached window alone (null when none), for the state report.
  Json attached() const;
  bool follow() const { return mFollow.load(); }

  Json reevaluate();           // hud_reevaluate_attach
  Json setFollow(bool follow); // hud_set_attach_follow
  Json takeFirstAttach();      // hud_take_first_attach: no event
  // A new voice session ("session.start"): every executable may raise
  // firstAttach again. No event.
  void sessionStarted();

  // At most one hud://attach per this interval from location changes.
  static constexpr std::chrono::milliseconds kEmitInterval{100};

private:
  Tracker(WindowSystem &system, FollowTarget *follow, TrackerHooks hooks, bool followAtStart);

  struct Attached {
    WindowId window = 0;
    std::uint32_t pid = 0;
    std::string title;
    std::string exe;
    Rect rect;
    std::optional<int> monitorIndex;
    std::optional<int> dpi;
  };
  static bool sameAttachment(const Attached &a, const Attached &b);
  static Json toJson(const std::optional<Attached> &attached);
  Json stateLocked() const;
  Attached describeAttached(const WindowFacts &facts);
  std::optional<MonitorRecord> monitorOf(const Rect &rect) const;
  void followUp(const std::optional<Attached> &attached, bool changed);
  void publish();
  // The delay of a flush to schedule (none when one is already due).
  std::optional<std::chrono::milliseconds> flushDelayLocked(Clock::time_point now);
  void scheduleFlush(std::chrono::milliseconds delay);
  void log(LogLevel level, std::string_view text) const;

  WindowSystem &mSystem;
  FollowTarget *const mFollowTarget;
  const TrackerHooks mHooks;
  const ClassifyOptions mOptions;
  std::atomic<bool> mFollow;
  std::atomic<bool> mStopped{false};

  mutable std::mutex mLock; // guards the members below
  std::optional<Attached> mAttached;
  std::optional<Reason> mReason;
  bool mFirstAttach = false;
  std::set<std::string> mSeen; // lower-cased full paths, this voice session
  Clock::time_point mLastEmit{};
  bool mPending = false;        // a location change waits for its emission
  bool mFlushScheduled = false; // a delayed classification will emit it
};

} // namespace tirnhud::attach
