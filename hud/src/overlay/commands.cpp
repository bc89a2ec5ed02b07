#include "overlay/internal.hpp"

#include "overlay/geometry.hpp"
#include "overlay/styles.hpp"

#include <tirn/error.hpp>

#include <cmath>

namespace tirnhud {

using namespace overlay_detail;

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
  if (index < 0 || static_cast<std::size_t>(index) >= records.size())
    throw tirn::Error("no monitor at index " + std::to_string(index));
  Rect target = rectFromJson(records[static_cast<std::size_t>(index)]["bounds"]);
  setBounds(target);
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
  if (auto it = args.find("doc"); it != args.end() && it->is_array() && it->size() == 2)
    doc = number((*it)[0]) + "x" + number((*it)[1]);
  logLine(Severity::Info, "viewport (" + cause + ") inner=" + member("width") + "x" +
                              member("height") + " dpr=" + member("dpr") + " doc=" + doc);
}

void Overlay::runServerCommand(const std::string &cmd) {
  try {
    if (cmd == "show") {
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
