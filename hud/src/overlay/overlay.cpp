/*
 * Builds and tears down the overlay, runs its one-time window set-up and gathers the window-state
 * snapshot. Shared state sits in mRecord and the pending map under mLock; readers copy what they
 * need under the lock and call into the shell, window or desktop only after releasing it. Window
 * and desktop queries run on the UI thread through ui(). shutdown marks the overlay as stopping
 * and logs each pending delayed transition as skipped.
 */
#include "overlay/internal.hpp"

#include "overlay/geometry.hpp"
#include "platform/process.hpp"

#include <tirn/error.hpp>

#include <cmath>

namespace tirnhud {

using namespace overlay_detail;

std::shared_ptr<Overlay> Overlay::create(Shell &shell, OverlayOptions options, LogFn log) {
  // new is used instead of make_shared because the constructor is private; shared ownership is
  // what lets install take weak_from_this.
  return std::shared_ptr<Overlay>(new Overlay(shell, std::move(options), std::move(log)));
}

Overlay::Overlay(Shell &shell, OverlayOptions options, LogFn log)
    : mShell(shell), mOptions(std::move(options)), mLog(std::move(log)) {}

Overlay::~Overlay() {
  // Even if the host never called shutdown, pending transitions are still logged as skipped; a
  // second call finds the map already empty.
  shutdown();
}

void Overlay::shutdown() {
  std::map<std::uint64_t, std::string> pending;
  {
    std::lock_guard lock(mLock);
    mStopping = true;
    // Swapping under the lock and logging after it keeps the host's log function outside mLock.
    pending.swap(mPending);
  }
  for (const auto &[ticket, label] : pending)
    logLine(Severity::Info, label + " skipped — the app is shutting down");
}

std::chrono::milliseconds Overlay::clampDelay(std::int64_t value) {
  return std::chrono::milliseconds(std::clamp(value, kMinDelayMs, kMaxDelayMs));
}

WindowControl &Overlay::win() {
  return mShell.window();
}

DesktopQueries &Overlay::desktop() {
  return mShell.desktop();
}

void Overlay::logLine(Severity severity, std::string_view text) const {
  // A null log function drops the line.
  if (mLog)
    mLog(severity, text);
}

void Overlay::action(std::string_view label) const {
  logLine(Severity::Info, "action " + std::string(label));
}

void Overlay::afterTransition() {
  win().guard().applyFramelessStyle();
}

void Overlay::transitionLog(std::string_view cause) {
  // The three fields are copied under the lock, and the guard is then called without it.
  bool clickThrough = false, panel = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mLock);
    clickThrough = mRecord.clickThrough;
    panel = mRecord.panelOpen;
    generation = mRecord.generation;
  }
  win().guard().transitionLog(cause, clickThrough, panel, generation);
}

void Overlay::emitEvent(const std::string &event, Json payload, std::string_view failureText) {
  // A false return from emit is only logged; failureText is prefixed with no separator added.
  if (!mShell.emit(event, std::move(payload)))
    logLine(Severity::Warn, std::string(failureText) + "the webview no longer takes events");
}

// ---------------------------------------------------------------- set-up

void Overlay::install() {
  ui([&] {
    // First the guards, before anything else writes the window's styles; a
    // failure stops start-up.
    win().guard().install(mLog);
    // Click-through starts on except in bench mode, where the window must take input; an exception
    // here is not caught and ends install.
    setClickThrough(!mOptions.bench); // an error stops start-up
    if (mOptions.bench) {
      // A centring failure is only logged, so the window is still shown and focused, just left
      // where it was.
      try {
        const MonitorRecord chosen = primaryMonitorRecord();
        // e.g. scale 1.5 gives 1440 x 960, centred in the work area of the primary monitor, or of
        // the first monitor when none is primary.
        auto [width, height] = scaledSize(kBenchWidth, kBenchHeight, chosen.scaleFactor);
        setBounds(centreIn(chosen.workArea, width, height));
      } catch (const std::exception &e) {
        logLine(Severity::Warn, std::string("bench centring failed: ") + e.what());
      }
      setShown(true);
      try {
        win().focus();
      } catch (const std::exception &e) {
        logLine(Severity::Warn, std::string("bench set_focus failed: ") + e.what());
      }
      logLine(Severity::Info, "bench mode: window is visible, interactive and takes focus");
    } else if (mOptions.stage) {
      try {
        setBounds(primaryMonitorRecord().workArea);
      } catch (const std::exception &e) {
        logLine(Severity::Warn, std::string("stage placement failed: ") + e.what());
      }
      logLine(Severity::Info, "stage mode: showing the real HUD over a fake game backdrop");
      // Stage mode fills the work area but starts hidden, like the normal overlay.
      setShown(false);
    } else {
      setShown(false);
    }

    // The handler holds only a weak reference, so a scale change after the overlay is gone does
    // nothing.
    std::weak_ptr<Overlay> weak = weak_from_this();
    win().setScaleChangedHandler([weak](double scale) {
      if (auto self = weak.lock()) {
        Rect outer = self->win().outerRect();
        self->logLine(Severity::Info, "dpi changed: scale=" + numberText(scale) +
                                          " inner=" + std::to_string(outer.width) + "x" +
                                          std::to_string(outer.height) +
                                          " — re-checking the requested bounds in 80ms");
        // The check waits kDpiRecheck (80 ms) so it runs after the moves the window system makes
        // itself after a scale change.
        self->scheduleLater(kDpiRecheck,
                            [scale](Overlay &o) { o.boundsCheck("dpi changed", scale); });
      }
    });
    scheduleBoundsCheck("startup bounds check", std::nullopt);
    transitionLog("initial");
    logLine(Severity::Info, "overlay installed (bench=" + boolText(mOptions.bench) +
                                ", hwnd=" + formatHandle(win().handle()) + ", exStyle=" +
                                win().guard().describe(clickThrough()).exStyle + ")");
  });
}

// ---------------------------------------------------------------- snapshot

Json Overlay::snapshot() {
  Record record;
  {
    std::lock_guard lock(mLock);
    // The record is copied and the lock released before the UI call; the record fields come from
    // one consistent copy, while the window fields are read live.
    record = mRecord;
  }
  return ui([&] {
    WindowControl &w = win();
    Json s = Json::object();
    s["visible"] = w.isVisible();
    s["clickThrough"] = record.clickThrough;
    // alwaysOnTop is reported false whenever the window is hidden, whatever its style says.
    s["alwaysOnTop"] = w.isVisible() && w.isAlwaysOnTop();
    s["focused"] = w.isFocused();
    s["panelOpen"] = record.panelOpen;
    s["hasContent"] = record.hasContent;
    s["bench"] = mOptions.bench;
    s["stage"] = mOptions.stage;
    Rect outer = w.outerRect();
    s["position"] = Json{{"x", outer.x}, {"y", outer.y}};
    s["size"] = Json{{"width", outer.width}, {"height", outer.height}};
    double scale = w.scaleFactor();
    // A non-positive scale factor is reported as 1.0.
    s["scaleFactor"] = scale > 0 ? scale : 1.0;
    auto monitor = monitorOfWindow(monitorRecords());
    s["monitor"] = monitor ? monitorToJson(*monitor) : Json(nullptr);
    const StyleReport styles = w.guard().describe(record.clickThrough);
    s["exStyle"] = styles.exStyle;
    s["style"] = styles.style;
    s["styleCheck"] =
        Json{{"missing", styles.check.missing}, {"unexpected", styles.check.unexpected}};
    s["hwnd"] = formatHandle(w.handle());
    s["appVersion"] = mOptions.appVersion;
    s["webviewVersion"] = mOptions.webviewVersion ? Json(*mOptions.webviewVersion) : Json(nullptr);
    const EngineFacts engine = mShell.engineFacts();
    s["webview2"] =
        Json{{"customEnvironment", engine.customEnvironment},
             {"reputationCheckingDisabled", engine.reputationCheckingDisabled
                                                ? Json(*engine.reputationCheckingDisabled)
                                                : Json(nullptr)}};
    s["platform"] = platformName();
    // Unset log callbacks report null and false.
    std::optional<std::string> logPath = mOptions.logPath ? mOptions.logPath() : std::nullopt;
    s["logPath"] = logPath ? Json(*logPath) : Json(nullptr);
    s["logBroken"] = mOptions.logBroken ? mOptions.logBroken() : false;
    return s;
  });
}

MonitorRecord Overlay::primaryMonitorRecord() {
  auto records = monitorRecords();
  if (records.empty())
    throw tirn::Error("no monitor available");
  // Answers the first record marked primary; moving out is fine because records is a local vector.
  for (auto &r : records)
    if (r.primary)
      return std::move(r);
  return std::move(records.front());
}

std::vector<MonitorRecord> Overlay::monitorRecords() {
  return ui([&] {
    try {
      // A listing failure becomes an empty vector with a warning, so primaryMonitorRecord then
      // throws "no monitor available" instead of the desktop's own error.
      return desktop().monitors();
    } catch (const std::exception &e) {
      logLine(Severity::Warn, std::string("available_monitors failed: ") + e.what());
      return std::vector<MonitorRecord>{};
    }
  });
}

// The monitor the system would call the window's nearest: the one it shares
// the most area with, else the closest; none when there are no monitors.
std::optional<MonitorRecord> Overlay::monitorOfWindow(const std::vector<MonitorRecord> &records) {
  // monitorNearestRect answers an index into records, which is used directly to pick the copy
  // returned.
  if (auto nearest = monitorNearestRect(records, win().outerRect()))
    return records[*nearest];
  return std::nullopt;
}

} // namespace tirnhud
