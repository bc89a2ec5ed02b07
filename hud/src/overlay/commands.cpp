/*
 * Turns the page's HUD commands and tirnApp's "cmd" frames into overlay operations. Most page
 * commands go through perform, which logs an "action" line, runs the operation and then answers
 * the snapshot, so an exception from the body skips the snapshot and reaches the caller. Commands
 * that need the window's geometry read it on the UI thread through ui(). Bench-only follow-ups are
 * queued with scheduleDelayed or scheduleLater to undo or log something later. Monitor records
 * become JSON through monitorToJson, which the snapshot shares.
 */
#include "overlay/internal.hpp"

#include <tirn/error.hpp>

#include <cmath>

namespace tirnhud {

using namespace overlay_detail;

Json overlay_detail::monitorToJson(const MonitorRecord &m) {
  Json r = Json::object();
  r["index"] = m.index;
  // A missing name or dpi becomes JSON null rather than being left out, so every key is always
  // present.
  r["name"] = m.name ? Json(*m.name) : Json(nullptr);
  r["dpi"] = m.dpi ? Json(*m.dpi) : Json(nullptr);
  r["scaleFactor"] = m.scaleFactor;
  r["bounds"] = rectToJson(m.bounds);
  r["workArea"] = rectToJson(m.workArea);
  r["primary"] = m.primary;
  return r;
}

// Every page command logs what it does, does it, then answers the state it left behind.
template <class F> Json Overlay::perform(std::string_view name, F &&body) {
  // Logging comes first, so the action line appears even when the body throws.
  action(name);
  body();
  return snapshot();
}

Json Overlay::hudWindowState() {
  return snapshot();
}

Json Overlay::hudMonitors() {
  Json list = Json::array();
  for (const auto &monitor : monitorRecords())
    list.push_back(monitorToJson(monitor));
  return list;
}

Json Overlay::hudShow() {
  return perform("show", [&] { setShown(true); });
}

Json Overlay::hudHide(std::optional<std::int64_t> delay) {
  return perform("hide", [&] {
    setShown(false);
    // Only in bench mode does a hidden window come back by itself; the delay defaults to
    // kDefaultDelayMs and is clamped, e.g. a request of 50 becomes 200 ms.
    if (mOptions.bench)
      scheduleDelayed("bench auto-show", clampDelay(delay.value_or(kDefaultDelayMs)),
                      Delayed::ReShow);
  });
}

Json Overlay::hudSetClickThrough(bool on) {
  return perform(on ? "click-through on" : "click-through off", [&] { setClickThrough(on); });
}

Json Overlay::hudProbeClickThrough(std::int64_t delay) {
  return perform("click-through probe " + std::to_string(delay) + "ms", [&] {
    // The refusal throws before setClickThrough runs, so the window's state is left unchanged; the
    // action line has already been logged.
    if (!mOptions.bench) {
      logLine(Severity::Info, "click-through probe refused — not in --bench mode");
      throw tirn::Error("hud_probe_click_through is only available in --bench mode");
    }
    setClickThrough(true);
    // The restore uses the clamped delay, while the action label shows the raw value the page
    // sent.
    scheduleDelayed("click-through probe restore", clampDelay(delay), Delayed::ClickThroughOff);
  });
}

Json Overlay::hudSetBounds(const Rect &rect) {
  return perform("set bounds", [&] { setBounds(rect); });
}

Json Overlay::hudCoverMonitor(std::int64_t index) {
  return perform("cover monitor " + std::to_string(index), [&] {
    auto records = monitorRecords();
    std::string list;
    // Every monitor is written to the log before the index is checked, so a bad index still leaves
    // a record of what was available.
    for (const auto &m : records) {
      if (!list.empty())
        list += ", ";
      list += "#" + std::to_string(m.index) + " " + describeRect(m.bounds) +
              " dpi=" + (m.dpi ? std::to_string(*m.dpi) : std::string("null")) +
              " scale=" + numberText(m.scaleFactor) + " primary=" + boolText(m.primary);
    }
    logLine(Severity::Info, "cover monitor " + std::to_string(index) + " of [" + list + "]");
    // Negative indices are rejected before the cast, so they cannot wrap to a huge size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= records.size())
      throw tirn::Error("no monitor at index " + std::to_string(index));
    const Rect target = records[static_cast<std::size_t>(index)].bounds;
    setBounds(target);
    // The rect read straight after setBounds may not be final; in bench mode a second reading
    // after kCoverSettle (400 ms) shows where the window system left the window.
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
  });
}

Json Overlay::hudFocusSelf() {
  return perform("focus self", [&] { focusSelf(); });
}

Json Overlay::hudRestoreForeground(std::optional<std::int64_t> delay) {
  return perform("restore foreground",
                 [&] { restoreForeground(true, clampDelay(delay.value_or(kDefaultDelayMs))); });
}

Json Overlay::hudOpenPanel() {
  return perform("panel open", [&] { openPanel(); });
}

Json Overlay::hudClosePanel() {
  return perform("panel close", [&] { closePanel(true); });
}

Json Overlay::hudTogglePanel() {
  return perform("panel toggle", [&] { togglePanel(); });
}

bool Overlay::hudSetContent(bool visible) {
  return ui([&] {
    bool changed = false;
    {
      // The generation is bumped only on a real change, which makes conditional calls decided on
      // the older generation skip; the lock is released before logLine and contentGate run.
      std::lock_guard lock(mLock);
      if (mRecord.hasContent != visible) {
        mRecord.hasContent = visible;
        ++mRecord.generation;
        changed = true;
      }
    }
    if (changed)
      logLine(Severity::Info, "content gate: webview reports content=" + boolText(visible));
    // Only Changed answers true; Unchanged and GaveUp both give false.
    return contentGate() == GateResult::Changed;
  });
}

void Overlay::hudReportViewport(const Json &args) {
  static const char *const kCauses[] = {"mounted", "settled", "resize", "content", "shown"};
  std::string cause = "other";
  // A missing, non-string or unlisted cause is logged as "other".
  if (auto it = args.find("cause"); it != args.end() && it->is_string())
    for (const char *known : kCauses)
      if (it->get<std::string>() == known)
        cause = known;
  // Missing or non-numeric fields print as "?"; doc needs exactly two entries, e.g. [1280,720]
  // logs "doc=1280x720" and anything else logs "?x?".
  auto number = [&](const Json &v) {
    return v.is_number() ? numberText(v.get<double>()) : std::string("?");
  };
  auto member = [&](const char *key) {
    auto it = args.find(key);
    return it == args.end() ? std::string("?") : number(*it);
  };
  std::string doc = "?x?";
  if (auto it = args.find("doc"); it != args.end() && it->is_array() && it->size() == 2)
    doc = number((*it)[0]) + "x" + number((*it)[1]);
  logLine(Severity::Info, "viewport (" + cause + ") inner=" + member("width") + "x" +
                              member("height") + " dpr=" + member("dpr") + " doc=" + doc);
}

void Overlay::runServerCommand(const std::string &cmd) {
  // Every std::exception is caught and logged as a warning, so a bad command never reaches the
  // caller.
  try {
    if (cmd == "show") {
      // Bench shows the window directly; otherwise "show" only reruns the content gate, so the
      // window appears only when the gate allows it.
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

} // namespace tirnhud
