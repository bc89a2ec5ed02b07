#include "overlay/internal.hpp"

#include "overlay/geometry.hpp"
#include "overlay/styles.hpp"
#include "platform/process.hpp"

#include <tirn/error.hpp>

#include <cmath>

namespace tirnhud {

using namespace overlay_detail;

std::shared_ptr<Overlay> Overlay::create(Shell &shell, OverlayOptions options, LogFn log) {
  return std::shared_ptr<Overlay>(new Overlay(shell, std::move(options), std::move(log)));
}

Overlay::Overlay(Shell &shell, OverlayOptions options, LogFn log)
    : mShell(shell), mOptions(std::move(options)), mLog(std::move(log)) {}

Overlay::~Overlay() {
  shutdown();
}

void Overlay::shutdown() {
  std::map<std::uint64_t, std::string> pending;
  {
    std::lock_guard lock(mLock);
    mStopping = true;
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

void Overlay::logLine(Severity severity, std::string_view text) const {
  if (mLog)
    mLog(severity, text);
}

void Overlay::action(std::string_view label) const {
  logLine(Severity::Info, "action " + std::string(label));
}

void Overlay::afterTransition() {
  applyFramelessStyle(win(), mLog);
}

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

void Overlay::emitEvent(const std::string &event, Json payload, std::string_view failureText) {
  if (!mShell.emit(event, std::move(payload)))
    logLine(Severity::Warn, std::string(failureText) + "the webview no longer takes events");
}

// ---------------------------------------------------------------- set-up

void Overlay::install() {
  ui([&] {
    installWindowGuards(win(), mLog); // a failure stops start-up
    setClickThrough(!mOptions.bench); // an error stops start-up
    if (mOptions.bench) {
      try {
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
        setBounds(rectFromJson(primaryMonitorRecord()["workArea"]));
      } catch (const std::exception &e) {
        logLine(Severity::Warn, std::string("stage placement failed: ") + e.what());
      }
      logLine(Severity::Info, "stage mode: showing the real HUD over a fake game backdrop");
      setShown(false);
    } else {
      setShown(false);
    }

    std::weak_ptr<Overlay> weak = weak_from_this();
    win().setScaleChangedHandler([weak](double scale) {
      if (auto self = weak.lock()) {
        Rect outer = self->win().outerRect();
        self->logLine(Severity::Info, "dpi changed: scale=" + numberText(scale) +
                                          " inner=" + std::to_string(outer.width) + "x" +
                                          std::to_string(outer.height) +
                                          " — re-checking the requested bounds in 80ms");
        self->scheduleLater(kDpiRecheck,
                            [scale](Overlay &o) { o.boundsCheck("dpi changed", scale); });
      }
    });
    scheduleBoundsCheck("startup bounds check", std::nullopt);
    transitionLog("initial");
    logLine(Severity::Info, "overlay installed (bench=" + boolText(mOptions.bench) +
                                ", hwnd=" + formatHandle(win().handle()) +
                                ", exStyle=" + describeStyles(win(), clickThrough()).exStyle + ")");
  });
}

// ---------------------------------------------------------------- snapshot

Json Overlay::snapshot() {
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
    const EngineFacts engine = mShell.engineFacts();
    s["webview2"] =
        Json{{"customEnvironment", engine.customEnvironment},
             {"reputationCheckingDisabled", engine.reputationCheckingDisabled
                                                ? Json(*engine.reputationCheckingDisabled)
                                                : Json(nullptr)}};
    s["platform"] = platformName();
    std::optional<std::string> logPath = mOptions.logPath ? mOptions.logPath() : std::nullopt;
    s["logPath"] = logPath ? Json(*logPath) : Json(nullptr);
    s["logBroken"] = mOptions.logBroken ? mOptions.logBroken() : false;
    return s;
  });
}

Json Overlay::primaryMonitorRecord() {
  auto records = monitorRecords();
  if (records.empty())
    throw tirn::Error("no monitor available");
  for (auto &r : records)
    if (r["primary"].get<bool>())
      return std::move(r);
  return std::move(records.front());
}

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

} // namespace tirnhud
