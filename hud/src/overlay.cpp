/*
 * Drives the HUD window. Page commands (hud*), server commands and timers all change one record of
 * panel, click-through, shown, content, attach and requested-bounds state under mLock, then act on
 * the window through ui, which hands the work to runOnUi. Show, hide, click-through, panel,
 * content and attach changes bump the record's generation. Delayed actions and the content gate
 * pass along the generation they decided on, so a change in between makes them skip. Outside bench
 * mode the content gate decides visibility from panel, content and attachment. Timer threads hold
 * only weak pointers and wait on the shared mTimers wake flag, so shutdown ends their waits early.
 */
#include "overlay.hpp"

#include "overlay_geometry.hpp"
#include "overlay_styles.hpp"

#include <tirn/error.hpp>

#include <cmath>
#include <cstdio>
#include <thread>

namespace tirnhud {

using namespace std::chrono_literals;

namespace {

// Delays the page may ask for: long enough to see, short enough to recover.
constexpr std::int64_t kMinDelayMs = 200;
// Page-supplied delays are clamped into [200, 120000] ms: 50 becomes 200 and 500000 becomes
// 120000.
constexpr std::int64_t kMaxDelayMs = 120000;
// Used when hide or restore-foreground is given no delay.
constexpr std::int64_t kDefaultDelayMs = 3000;
// The panel's "settled" diagnostic waits for the window system to finish.
constexpr auto kPanelSettle = 500ms;
// A scale change is followed by the window system's own moves; re-check
// after them.
constexpr auto kDpiRecheck = 80ms;
// After a bench cover-monitor move, the settled bounds are logged this long afterwards.
constexpr auto kCoverSettle = 400ms;
// The content gate decides again at most this many times when the generation moves under it, then
// gives up.
constexpr int kGateAttempts = 3;

// Benchmark/bench window size in logical pixels.
constexpr std::uint32_t kBenchWidth = 960;
constexpr std::uint32_t kBenchHeight = 640;

std::string boolText(bool v) {
  return v ? "true" : "false";
}

std::string numberText(double v) {
  char buf[32];
  // %g gives a short form: a scale of 1.0 logs as 1 and 1.25 as 1.25.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string ms(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + "ms";
}

} // namespace

// Always owned by a shared_ptr, which the weak_from_this calls in the scale handler and the timers
// rely on.
std::shared_ptr<Overlay> Overlay::create(Shell &shell, OverlayOptions options, LogFn log) {
  return std::shared_ptr<Overlay>(new Overlay(shell, std::move(options), std::move(log)));
}

Overlay::Overlay(Shell &shell, OverlayOptions options, LogFn log)
    : mShell(shell), mOptions(std::move(options)), mLog(std::move(log)) {}

// Wakes the waiting timer threads with stopping set, so they return without running their work.
Overlay::~Overlay() {
  shutdown();
}

// Sets stopping under the timers' lock, so a timer between its predicate check and its wait cannot
// miss the wake. The flag stays set, so timers started later return at once.
void Overlay::shutdown() {
  std::lock_guard lock(mTimers->lock);
  mTimers->stopping = true;
  mTimers->wake.notify_all();
}

std::chrono::milliseconds Overlay::clampDelay(std::int64_t value) {
  return std::chrono::milliseconds(std::clamp(value, kMinDelayMs, kMaxDelayMs));
}

WindowControl &Overlay::win() {
  return mShell.window();
}

template <class F> auto Overlay::ui(F &&fn) {
  return runOnUi(mShell, std::forward<F>(fn));
}

void Overlay::logLine(Severity severity, std::string_view text) const {
  if (mLog)
    mLog(severity, text);
}

void Overlay::action(std::string_view label) const {
  logLine(Severity::Info, "action " + std::string(label));
}

// Runs after each show, hide, click-through change and move.
void Overlay::afterTransition() {
  applyFramelessStyle(win(), mLog);
}

// Copies the three fields under mLock and writes the log outside it, so the window queries in
// writeTransitionLog run unlocked.
void Overlay::transitionLog(std::string_view cause) {
  bool clickThrough = false, panel = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mLock);
    clickThrough = mRecord.clickThrough;
    panel = mRecord.panelOpen;
    generation = mRecord.generation;
  }
  writeTransitionLog(win(), mLog, cause, clickThrough, panel, generation);
}

// A failed emit is only logged. failureText is a prefix ending in ": ".
void Overlay::emitEvent(const std::string &event, Json payload, std::string_view failureText) {
  if (!mShell.emit(event, std::move(payload)))
    logLine(Severity::Warn, std::string(failureText) + "the webview no longer takes events");
}

// ---------------------------------------------------------------- set-up

void Overlay::install() {
  // Normal mode starts click-through and hidden, and bench mode starts interactive and visible.
  // The setClickThrough call sits outside any try, so its exception leaves install.
  ui([&] {
    setClickThrough(!mOptions.bench); // an error stops start-up
    if (mOptions.bench) {
      try {
        // Bench mode centres a 960x640 logical window in the primary work area, passing it through
        // scaledSize with that monitor's scaleFactor. Failures are only logged.
        const Json chosen = primaryMonitorRecord();
        auto [width, height] =
            scaledSize(kBenchWidth, kBenchHeight, chosen["scaleFactor"].get<double>());
        setBounds(centreIn(rectFromJson(chosen["workArea"]), width, height));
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
        // Stage mode covers the primary work area but stays hidden until the content gate or a
        // command shows it.
        setBounds(rectFromJson(primaryMonitorRecord()["workArea"]));
      } catch (const std::exception &e) {
        logLine(Severity::Warn, std::string("stage placement failed: ") + e.what());
      }
      logLine(Severity::Info, "stage mode: showing the real HUD over a fake game backdrop");
      setShown(false);
    } else {
      setShown(false);
    }

    // The handler holds a weak pointer, so a scale change after the overlay is gone does nothing.
    std::weak_ptr<Overlay> weak = weak_from_this();
    win().setScaleChangedHandler([weak](double scale) {
      if (auto self = weak.lock()) {
        Rect outer = self->win().outerRect();
        self->logLine(Severity::Info, "dpi changed: scale=" + numberText(scale) +
                                          " inner=" + std::to_string(outer.width) + "x" +
                                          std::to_string(outer.height) +
                                          " — re-checking the requested bounds in 80ms");
        // The re-check is delayed by 80 ms so the window system's own moves after a scale change
        // land first.
        self->scheduleLater(kDpiRecheck,
                            [scale](Overlay &o) { o.boundsCheck("dpi changed", scale); });
      }
    });
    // Passes no scale, so boundsCheck skips its monitor-scale test.
    scheduleBoundsCheck("startup bounds check", std::nullopt);
    transitionLog("initial");
    logLine(Severity::Info, "overlay installed (bench=" + boolText(mOptions.bench) +
                                ", hwnd=" + formatHandle(win().handle()) +
                                ", exStyle=" + describeStyles(win(), clickThrough()).exStyle + ")");
  });
}

// ---------------------------------------------------------------- snapshot

Json Overlay::snapshot() {
  // Copies the record under mLock first, then queries the window inside a ui job without holding
  // the lock.
  Record record;
  {
    std::lock_guard lock(mLock);
    record = mRecord;
  }
  return ui([&] {
    WindowControl &w = win();
    Json s = Json::object();
    s["visible"] = w.isVisible();
    s["clickThrough"] = record.clickThrough;
    // alwaysOnTop reports false whenever the window is hidden.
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
    auto records = monitorRecords();
    auto monitor = monitorOfWindow(records);
    s["monitor"] = monitor ? *monitor : Json(nullptr);
    StyleReport styles = describeStyles(w, record.clickThrough);
    s["exStyle"] = styles.exStyle;
    s["style"] = styles.style;
    s["styleCheck"] = Json{{"missing", styles.missing}, {"unexpected", styles.unexpected}};
    s["hwnd"] = formatHandle(w.handle());
    s["appVersion"] = mOptions.appVersion;
    s["webviewVersion"] = mOptions.webviewVersion ? Json(*mOptions.webviewVersion) : Json(nullptr);
    s["webview2"] = mOptions.webview2;
    s["platform"] = mOptions.platform;
    std::optional<std::string> logPath = mOptions.logPath ? mOptions.logPath() : std::nullopt;
    s["logPath"] = logPath ? Json(*logPath) : Json(nullptr);
    s["logBroken"] = mOptions.logBroken ? mOptions.logBroken() : false;
    return s;
  });
}

// Throws when there are no monitors. Otherwise answers the first record marked primary, or the
// first record when none is.
Json Overlay::primaryMonitorRecord() {
  auto records = monitorRecords();
  if (records.empty())
    throw tirn::Error("no monitor available");
  for (auto &r : records)
    if (r["primary"].get<bool>())
      return std::move(r);
  return std::move(records.front());
}

// A failure listing the shell's monitors gives an empty list. Each shell monitor is matched to the
// system monitor nearest its top-left corner, and that system monitor's name, dpi, bounds, work
// area and primary flag take precedence.
std::vector<Json> Overlay::monitorRecords() {
  return ui([&] {
    std::vector<ShellMonitor> shellList;
    try {
      shellList = win().monitors();
    } catch (const std::exception &e) {
      logLine(Severity::Warn, std::string("available_monitors failed: ") + e.what());
      return std::vector<Json>{};
    }
    auto system = win().systemMonitors();
    std::vector<Json> out;
    for (std::size_t i = 0; i < shellList.size(); ++i) {
      const ShellMonitor &m = shellList[i];
      Json r = Json::object();
      // index is the position in the shell's list, which is what hudCoverMonitor takes.
      r["index"] = i;
      auto near = monitorNearestPoint(system, m.rect.x, m.rect.y);
      if (near) {
        const SystemMonitor &s = system[*near];
        r["name"] = s.name ? Json(*s.name) : (m.name ? Json(*m.name) : Json(nullptr));
        r["dpi"] = s.dpi ? Json(*s.dpi) : Json(nullptr);
        r["scaleFactor"] = m.scaleFactor;
        r["bounds"] = rectToJson(s.bounds);
        r["workArea"] = rectToJson(s.workArea);
        r["primary"] = s.primary;
      } else {
        r["name"] = m.name ? Json(*m.name) : Json(nullptr);
        r["dpi"] = nullptr;
        r["scaleFactor"] = m.scaleFactor;
        r["bounds"] = rectToJson(m.rect);
        r["workArea"] = rectToJson(m.rect);
        r["primary"] = i == 0;
      }
      out.push_back(std::move(r));
    }
    return out;
  });
}

// Tries in order: the record whose bounds equal the system monitor nearest the window, then the
// record with the largest overlap, then the primary record, then the first. For example, a window
// fully off-screen overlaps nothing and falls to the primary.
std::optional<Json> Overlay::monitorOfWindow(const std::vector<Json> &records) {
  if (records.empty())
    return std::nullopt;
  Rect window = win().outerRect();
  auto system = win().systemMonitors();
  if (auto near = monitorNearestRect(system, window))
    for (const auto &r : records)
      if (rectFromJson(r["bounds"]) == system[*near].bounds)
        return r;
  const Json *best = nullptr;
  std::uint64_t bestArea = 0;
  for (const auto &r : records) {
    auto area = overlapArea(rectFromJson(r["bounds"]), window);
    // Strictly greater, so ties keep the earlier record and zero overlap never selects one.
    if (area > bestArea) {
      bestArea = area;
      best = &r;
    }
  }
  if (best)
    return *best;
  for (const auto &r : records)
    if (r["primary"].get<bool>())
      return r;
  return records.front();
}

// ---------------------------------------------------------------- commands

Json Overlay::hudWindowState() {
  return snapshot();
}

Json Overlay::hudMonitors() {
  Json list = Json::array();
  for (auto &r : monitorRecords())
    list.push_back(std::move(r));
  return list;
}

Json Overlay::hudShow() {
  action("show");
  setShown(true);
  return snapshot();
}

Json Overlay::hudHide(std::optional<std::int64_t> delay) {
  action("hide");
  setShown(false);
  // Only bench mode schedules an automatic re-show. It is skipped if anything bumps the generation
  // first.
  if (mOptions.bench)
    scheduleDelayed("bench auto-show", clampDelay(delay.value_or(kDefaultDelayMs)),
                    Delayed::ReShow);
  return snapshot();
}

Json Overlay::hudSetClickThrough(bool on) {
  action(on ? "click-through on" : "click-through off");
  setClickThrough(on);
  return snapshot();
}

// Turns click-through on and schedules its removal; a delay of 50 is clamped to 200 ms. Refused
// outside bench mode, with an error.
Json Overlay::hudProbeClickThrough(std::int64_t delay) {
  action("click-through probe " + std::to_string(delay) + "ms");
  if (!mOptions.bench) {
    logLine(Severity::Info, "click-through probe refused — not in --bench mode");
    throw tirn::Error("hud_probe_click_through is only available in --bench mode");
  }
  setClickThrough(true);
  scheduleDelayed("click-through probe restore", clampDelay(delay), Delayed::ClickThroughOff);
  return snapshot();
}

Json Overlay::hudSetBounds(const Rect &rect) {
  action("set bounds");
  setBounds(rect);
  return snapshot();
}

Json Overlay::hudCoverMonitor(std::int64_t index) {
  action("cover monitor " + std::to_string(index));
  auto records = monitorRecords();
  std::string list;
  // Every monitor is logged before the index check, so a bad index still shows what was available.
  for (const auto &r : records) {
    Rect b = rectFromJson(r["bounds"]);
    if (!list.empty())
      list += ", ";
    list += "#" + std::to_string(r["index"].get<std::size_t>()) + " " + describeRect(b) +
            " dpi=" + (r["dpi"].is_null() ? std::string("null") : r["dpi"].dump()) +
            " scale=" + numberText(r["scaleFactor"].get<double>()) +
            " primary=" + boolText(r["primary"].get<bool>());
  }
  logLine(Severity::Info, "cover monitor " + std::to_string(index) + " of [" + list + "]");
  // index must lie in [0, count), counted in monitorRecords order.
  if (index < 0 || static_cast<std::size_t>(index) >= records.size())
    throw tirn::Error("no monitor at index " + std::to_string(index));
  Rect target = rectFromJson(records[static_cast<std::size_t>(index)]["bounds"]);
  setBounds(target);
  // Reads the rect right after the move. In bench mode the settled rect is logged 400 ms later and
  // compared with the target.
  Rect immediate = ui([&] { return win().outerRect(); });
  logLine(Severity::Info, "cover monitor " + std::to_string(index) + " target=" +
                              describeRect(target) + " immediate=" + describeRect(immediate));
  if (mOptions.bench)
    scheduleLater(kCoverSettle, [index, target](Overlay &o) {
      Rect settled = o.ui([&] { return o.win().outerRect(); });
      o.logLine(Severity::Info, "cover monitor " + std::to_string(index) +
                                    " settled=" + describeRect(settled) +
                                    (settled == target ? "" : " (differs from the target)"));
    });
  return snapshot();
}

Json Overlay::hudFocusSelf() {
  action("focus self");
  focusSelf();
  return snapshot();
}

Json Overlay::hudRestoreForeground(std::optional<std::int64_t> delay) {
  action("restore foreground");
  restoreForeground(true, clampDelay(delay.value_or(kDefaultDelayMs)));
  return snapshot();
}

Json Overlay::hudOpenPanel() {
  action("panel open");
  openPanel();
  return snapshot();
}

Json Overlay::hudClosePanel() {
  action("panel close");
  closePanel(true);
  return snapshot();
}

Json Overlay::hudTogglePanel() {
  action("panel toggle");
  togglePanel();
  return snapshot();
}

// Records the page's content flag, bumping the generation only on a change, then runs the gate.
// Answers true only when the gate showed or hid the window.
bool Overlay::hudSetContent(bool visible) {
  return ui([&] {
    bool changed = false;
    {
      std::lock_guard lock(mLock);
      if (mRecord.hasContent != visible) {
        mRecord.hasContent = visible;
        ++mRecord.generation;
        changed = true;
      }
    }
    if (changed)
      logLine(Severity::Info, "content gate: webview reports content=" + boolText(visible));
    return contentGate() == GateResult::Changed;
  });
}

void Overlay::hudReportViewport(const Json &args) {
  // Unknown or non-string causes are logged as "other". Numbers are printed with %g, and any other
  // value as "?".
  static const char *const kCauses[] = {"mounted", "settled", "resize", "content", "shown"};
  std::string cause = "other";
  if (auto it = args.find("cause"); it != args.end() && it->is_string())
    for (const char *known : kCauses)
      if (it->get<std::string>() == known)
        cause = known;
  auto number = [&](const Json &v) {
    return v.is_number() ? numberText(v.get<double>()) : std::string("?");
  };
  auto member = [&](const char *key) {
    auto it = args.find(key);
    return it == args.end() ? std::string("?") : number(*it);
  };
  std::string doc = "?x?";
  // doc needs a two-element array, otherwise it logs "?x?".
  if (auto it = args.find("doc"); it != args.end() && it->is_array() && it->size() == 2)
    doc = number((*it)[0]) + "x" + number((*it)[1]);
  logLine(Severity::Info, "viewport (" + cause + ") inner=" + member("width") + "x" +
                              member("height") + " dpr=" + member("dpr") + " doc=" + doc);
}

// Unknown commands are ignored. Exceptions derived from std::exception are logged rather than
// passed to the caller.
void Overlay::runServerCommand(const std::string &cmd) {
  try {
    if (cmd == "show") {
      // Outside bench mode, show does not force the window up; the content gate decides.
      if (mOptions.bench)
        setShown(true);
      else
        contentGate();
    } else if (cmd == "hide") {
      if (panelOpen())
        closePanel(true); // a failure skips the hide
      setShown(false);
    } else if (cmd == "panel.open") {
      openPanel();
    } else if (cmd == "panel.close") {
      closePanel(true);
    }
  } catch (const std::exception &e) {
    logLine(Severity::Warn, std::string("cmd failed: ") + e.what());
  }
}

// ---------------------------------------------------------------- operations

std::optional<std::uint64_t> Overlay::setShown(bool show, bool conditional,
                                               std::uint64_t generation) {
  // Checks the generation and later bumps it in two separate lock scopes, so the window call runs
  // unlocked. The conditional form answers nullopt when the generation moved since the caller
  // sampled it: a timer decided at 7 that finds 8 does nothing. Otherwise it answers the new
  // generation.
  return ui([&]() -> std::optional<std::uint64_t> {
    bool was = false;
    {
      std::lock_guard lock(mLock);
      if (conditional && mRecord.generation != generation)
        return std::nullopt;
      was = mRecord.shown;
    }
    if (show)
      win().show();
    else
      win().hide();
    std::uint64_t now = 0;
    {
      std::lock_guard lock(mLock);
      mRecord.shown = show;
      now = ++mRecord.generation;
    }
    afterTransition();
    if (was != show) {
      if (show) {
        transitionLog("show");
        try {
          auto [width, height] = win().refitWebview();
          logLine(Severity::Info, "webview bounds re-synced (show) → " + std::to_string(width) +
                                      "x" + std::to_string(height));
        } catch (const std::exception &e) {
          logLine(Severity::Warn, std::string("could not re-sync the webview bounds: ") + e.what());
        }
        emitEvent("hud://shown", nullptr, "could not tell the webview it was shown: ");
      } else {
        transitionLog("hide");
      }
    }
    return now;
  });
}

std::optional<std::uint64_t> Overlay::setClickThrough(bool on, bool conditional,
                                                      std::uint64_t generation) {
  // Uses the same generation gate as setShown and answers the new generation or nullopt.
  return ui([&]() -> std::optional<std::uint64_t> {
    {
      std::lock_guard lock(mLock);
      if (conditional && mRecord.generation != generation)
        return std::nullopt;
    }
    // Never activatable while it ignores the pointer: drop focusability
    // first when turning on, restore it last when turning off.
    if (on) {
      win().setFocusable(false);
      win().setPointerPassThrough(true);
    } else {
      win().setPointerPassThrough(false);
      win().setFocusable(true);
    }
    std::uint64_t now = 0;
    {
      std::lock_guard lock(mLock);
      mRecord.clickThrough = on;
      now = ++mRecord.generation;
    }
    afterTransition();
    transitionLog(on ? "click-through on" : "click-through off");
    return now;
  });
}

// Remembers the current foreground window unless it is this one, so restoreForeground can hand
// focus back. Then it makes the window interactive and shown before asking for activation and
// focus.
void Overlay::focusSelf() {
  ui([&] {
    auto foreground = win().foregroundWindow();
    if (foreground && *foreground != win().handle()) {
      std::lock_guard lock(mLock);
      mRecord.previousForeground = foreground;
    }
    setClickThrough(false);
    setShown(true);
    // A refused activation is only logged; focus() still runs.
    if (!win().activateWindow(win().handle()))
      logLine(Severity::Warn, "SetForegroundWindow(self) refused — no foreground rights yet");
    win().focus();
  });
}

// Outside bench and stage modes the panel opens only while attached, and opening an open panel
// does nothing. The flag is set before focusSelf. If focusSelf fails, the flag is rolled back,
// click-through and the gate are restored as far as they succeed, and the original exception is
// rethrown.
void Overlay::openPanel() {
  ui([&] {
    {
      std::lock_guard lock(mLock);
      if (mRecord.panelOpen)
        return;
      if (!mOptions.bench && !mOptions.stage && !mRecord.attached) {
        logLine(Severity::Info, "panel not opened — not attached to a game");
        return;
      }
      mRecord.panelOpen = true;
      ++mRecord.generation;
    }
    try {
      focusSelf();
    } catch (const std::exception &) {
      {
        std::lock_guard lock(mLock);
        mRecord.panelOpen = false;
        ++mRecord.generation;
      }
      try {
        setClickThrough(true);
      } catch (const std::exception &e) {
        logLine(Severity::Warn,
                std::string("could not restore click-through after a failed panel open: ") +
                    e.what());
      }
      try {
        contentGate();
      } catch (const std::exception &e) {
        logLine(Severity::Warn,
                std::string("could not re-run the content gate after a failed panel open: ") +
                    e.what());
      }
      throw;
    }
    emitEvent("hud://panel", Json{{"open", true}}, "could not tell the webview about the panel: ");
    transitionLog("panel opened");
    // The work runs on a timer thread, so it goes back through ui to write the settled log.
    scheduleLater(kPanelSettle,
                  [](Overlay &o) { o.ui([&] { o.transitionLog("panel settled"); }); });
  });
}

// Also runs when the panel is already closed: it emits no event and logs nothing, but still hands
// back or restores click-through and re-runs the gate.
void Overlay::closePanel(bool handBack) {
  ui([&] {
    bool wasOpen = false;
    {
      std::lock_guard lock(mLock);
      wasOpen = mRecord.panelOpen;
      mRecord.panelOpen = false;
      if (wasOpen)
        ++mRecord.generation;
    }
    if (wasOpen)
      emitEvent("hud://panel", Json{{"open", false}},
                "could not tell the webview about the panel: ");
    // handBack restores click-through and activates the attached or previous window; otherwise
    // only click-through comes back.
    if (handBack)
      restoreForeground(false, std::chrono::milliseconds(0));
    else
      setClickThrough(true);
    if (wasOpen) {
      logLine(Severity::Info, "panel closed (foreground handed back: " + boolText(handBack) + ")");
      transitionLog("panel closed");
    }
    contentGate();
  });
}

// Answers the panel state after the change. This stays false when openPanel declined because no
// game is attached.
bool Overlay::togglePanel() {
  return ui([&] {
    if (panelOpen())
      closePanel(true);
    else
      openPanel();
    return panelOpen();
  });
}

// The attached game takes priority and is kept. A previous foreground is consumed and put back
// only when activation is refused, so a later call can retry.
void Overlay::restoreForeground(bool benchRecovery, std::chrono::milliseconds delay) {
  ui([&] {
    setClickThrough(true);
    std::optional<NativeWindow> target;
    bool attached = false;
    {
      std::lock_guard lock(mLock);
      if (mRecord.attached) {
        target = mRecord.attached;
        attached = true;
      } else {
        target = mRecord.previousForeground;
        mRecord.previousForeground.reset();
      }
    }
    if (target) {
      if (win().windowExists(*target)) {
        if (!win().activateWindow(*target)) {
          logLine(Severity::Warn,
                  "SetForegroundWindow(previous) refused — keeping the target for a retry");
          if (!attached) {
            std::lock_guard lock(mLock);
            mRecord.previousForeground = target;
          }
        }
      } else {
        logLine(Severity::Info, "previous foreground window no longer exists");
      }
    }
    // Only the bench recovery path schedules click-through off again, with the delay clamped: 0
    // becomes 200 ms.
    if (benchRecovery && mOptions.bench)
      scheduleDelayed("bench click-through recovery", clampDelay(delay.count()),
                      Delayed::ClickThroughOff);
  });
}

// Zero width or height throws before anything is recorded. Otherwise the request is stored first,
// so boundsCheck can restore it later even if this move fails.
void Overlay::setBounds(const Rect &rect) {
  if (rect.width == 0 || rect.height == 0)
    throw tirn::Error("degenerate bounds " + std::to_string(rect.width) + "x" +
                      std::to_string(rect.height));
  {
    std::lock_guard lock(mLock);
    mRecord.requestedBounds = rect;
  }
  ui([&] {
    try {
      win().moveResize(rect);
    } catch (const std::exception &e) {
      logLine(Severity::Warn, std::string("could not move the window directly (") + e.what() +
                                  ") — using the shell's position and size");
      win().setPosition(rect.x, rect.y);
      win().setSize(rect.width, rect.height);
    }
    afterTransition();
  });
}

// Bench mode never gates. The window is wanted when the panel is open, or when content is present
// while attached or in stage mode. For example, content with no attachment outside stage mode
// hides the window.
Overlay::GateResult Overlay::contentGate() {
  if (mOptions.bench)
    return GateResult::Unchanged;
  return ui([&] {
    for (int attempt = 0; attempt < kGateAttempts; ++attempt) {
      bool wanted = false;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(mLock);
        wanted = mRecord.panelOpen ||
                 (mRecord.hasContent && (mRecord.attached.has_value() || mOptions.stage));
        if (wanted == mRecord.shown)
          return GateResult::Unchanged;
        generation = mRecord.generation;
      }
      // setShown refuses when the record's generation changed after it was sampled, and the loop
      // then decides again, up to three times.
      if (!setShown(wanted, true, generation))
        continue; // the window changed meanwhile: decide again
      logLine(Severity::Info,
              wanted ? "content gate: showing" : "content gate: hiding (nothing to show)");
      return GateResult::Changed;
    }
    logLine(Severity::Warn, "content gate: state kept changing, giving up this round");
    return GateResult::GaveUp;
  });
}

// Bumps the generation only when the window differs, so pending timers survive repeated identical
// attach reports. The gate is not run here.
void Overlay::setAttached(std::optional<NativeWindow> window) {
  std::lock_guard lock(mLock);
  if (mRecord.attached != window) {
    mRecord.attached = window;
    ++mRecord.generation;
  }
}

bool Overlay::panelOpen() const {
  std::lock_guard lock(mLock);
  return mRecord.panelOpen;
}

bool Overlay::clickThrough() const {
  std::lock_guard lock(mLock);
  return mRecord.clickThrough;
}

bool Overlay::shown() const {
  std::lock_guard lock(mLock);
  return mRecord.shown;
}

bool Overlay::hasContent() const {
  std::lock_guard lock(mLock);
  return mRecord.hasContent;
}

std::uint64_t Overlay::generation() const {
  std::lock_guard lock(mLock);
  return mRecord.generation;
}

// ---------------------------------------------------------------- timing

void Overlay::scheduleLater(std::chrono::milliseconds delay, std::function<void(Overlay &)> work) {
  // Each call starts one detached thread that holds a weak pointer, the shared timers and a copy
  // of the log. It waits for the delay or for shutdown, then runs work on that thread if the
  // overlay still exists. ShuttingDown is swallowed; other std::exception failures are logged.
  std::weak_ptr<Overlay> weak = weak_from_this();
  auto timers = mTimers;
  LogFn log = mLog;
  try {
    std::thread([weak, timers, delay, work = std::move(work), log] {
      {
        std::unique_lock lock(timers->lock);
        if (timers->wake.wait_for(lock, delay, [&] { return timers->stopping; }))
          return;
      }
      auto self = weak.lock();
      if (!self)
        return;
      try {
        work(*self);
      } catch (const ShuttingDown &) {
      } catch (const std::exception &e) {
        if (log)
          log(Severity::Warn, std::string("delayed overlay work failed: ") + e.what());
      }
    }).detach();
  } catch (const std::exception &e) {
    // If the thread cannot be started, the work is dropped with a warning.
    logLine(Severity::Warn, std::string("could not start a timer thread: ") + e.what());
  }
}

void Overlay::scheduleDelayed(std::string label, std::chrono::milliseconds delay, Delayed what) {
  // The generation is captured now and passed to the conditional setShown or setClickThrough. If a
  // panel open moves it from 12 to 13 in the meantime, the timer logs "skipped" and does nothing.
  const std::uint64_t decidedOn = generation();
  logLine(Severity::Info,
          label + " scheduled in " + ms(delay) + " (generation " + std::to_string(decidedOn) + ")");
  std::weak_ptr<Overlay> weak = weak_from_this();
  auto timers = mTimers;
  LogFn log = mLog;
  auto say = [log](Severity s, const std::string &text) {
    if (log)
      log(s, text);
  };
  try {
    std::thread([=] {
      auto start = std::chrono::steady_clock::now();
      bool stopping = false;
      {
        std::unique_lock lock(timers->lock);
        stopping = timers->wake.wait_for(lock, delay, [&] { return timers->stopping; });
      }
      // Shutdown and a destroyed overlay are both reported as "skipped".
      auto self = stopping ? nullptr : weak.lock();
      if (!self) {
        say(Severity::Info, label + " skipped — the app is shutting down");
        return;
      }
      auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      };
      try {
        auto done = what == Delayed::ReShow ? self->setShown(true, true, decidedOn)
                                            : self->setClickThrough(false, true, decidedOn);
        if (done)
          say(Severity::Info, label + " fired after " + ms(elapsed()) + " (was " + ms(delay) + ")");
        else
          say(Severity::Info, label + " skipped after " + ms(elapsed()) +
                                  " — the window changed since generation " +
                                  std::to_string(decidedOn) +
                                  ", so there was nothing left to undo");
      } catch (const ShuttingDown &) {
        say(Severity::Info, label + " skipped — the app is shutting down");
      } catch (const std::exception &e) {
        say(Severity::Warn, label + " failed after " + ms(elapsed()) + ": " + e.what());
      }
    }).detach();
  } catch (const std::exception &e) {
    logLine(Severity::Warn, label + ": could not start its timer thread: " + e.what());
  }
}

void Overlay::scheduleBoundsCheck(std::string label, std::optional<double> newScale) {
  std::weak_ptr<Overlay> weak = weak_from_this();
  bool queued = mShell.dispatch([weak, label, newScale] {
    if (auto self = weak.lock())
      self->boundsCheck(label, newScale);
  });
  // dispatch answers false when the shell no longer takes work, and that case is only logged.
  if (!queued)
    logLine(Severity::Warn,
            label + ": could not schedule the bounds re-check: the app is shutting down");
}

// Re-applies the last requested bounds when the window has drifted. It leaves the window alone
// when no bounds were requested, no monitor holds them, or a scale change belongs to another
// monitor.
void Overlay::boundsCheck(const std::string &label, std::optional<double> newScale) {
  ui([&] {
    std::optional<Rect> requested;
    {
      std::lock_guard lock(mLock);
      requested = mRecord.requestedBounds;
    }
    if (!requested) {
      if (newScale)
        logLine(Severity::Info, label + ": no bounds were requested yet, nothing to re-apply");
      return;
    }
    Rect current = win().outerRect();
    auto system = win().systemMonitors();
    auto holder = monitorHolding(system, *requested);
    if (!holder) {
      logLine(Severity::Info, label + ": requested bounds " + describeRect(*requested) +
                                  " are on no monitor any more — leaving the window where "
                                  "Windows put it (" +
                                  describeRect(current) + ")");
      return;
    }
    if (newScale && system[*holder].dpi) {
      // A monitor's scale is its dpi over 96: dpi 144 gives 1.5, so a reported scale of 1.25
      // differs by 0.25 and the move is left alone. Differences under 0.01 count as equal.
      double monitorScale = *system[*holder].dpi / 96.0;
      if (std::fabs(*newScale - monitorScale) >= 0.01) {
        logLine(Severity::Info, label + ": scale " + numberText(*newScale) +
                                    " is not the monitor under the requested bounds (" +
                                    numberText(monitorScale) + ") — not ours to undo");
        return;
      }
    }
    if (current == *requested) {
      logLine(Severity::Info, label + ": bounds intact (" + describeRect(current) + ")");
      return;
    }
    try {
      win().moveResize(*requested);
      afterTransition();
      logLine(Severity::Info, label + ": window drifted to " + describeRect(current) +
                                  " — re-applied " + describeRect(*requested));
    } catch (const std::exception &) {
      logLine(Severity::Warn, label + ": window drifted to " + describeRect(current) +
                                  " and re-applying " + describeRect(*requested) + " failed");
    }
  });
}

} // namespace tirnhud
