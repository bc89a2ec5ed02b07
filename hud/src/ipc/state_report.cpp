/*
 * Builds the "state" frame from StateInputs and sends it through StateReporter, which suppresses a
 * report equal to the last one the link accepted. attachedForReport reshapes the attach tracker's
 * window object: bounds become x/y/w/h with zero defaults, and monitor appears only when both
 * index and dpi are known. report and forget share one lock, so a forget between two reports makes
 * the next one go out even if it is unchanged.
 */
#include "ipc/state_report.hpp"

#include "platform/log.hpp"

namespace tirnhud {

// Any non-object input, null included, yields null for the whole attached field.
Json attachedForReport(const Json &attached) {
  if (!attached.is_object()) {
    return nullptr;
  }
  Json out = Json::object();
  for (const char *key : {"hwnd", "pid", "title", "exe"}) {
    out[key] = attached.contains(key) ? attached[key] : Json(nullptr);
  }
  Json bounds = Json::object();
  // Missing or non-object bounds still produce a bounds object, never null. For example,
  // {"width":800} gives {x:0,y:0,w:800,h:0}.
  if (const auto b = attached.find("bounds"); b != attached.end() && b->is_object()) {
    bounds["x"] = b->value("x", 0);
    bounds["y"] = b->value("y", 0);
    bounds["w"] = b->value("width", 0u);
    bounds["h"] = b->value("height", 0u);
  }
  out["bounds"] = std::move(bounds);
  out["blacklisted"] = attached.value("blacklisted", false);
  if (const auto m = attached.find("monitor"); m != attached.end() && m->is_object()) {
    const auto index = m->find("index");
    const auto dpi = m->find("dpi");
    if (index != m->end() && !index->is_null() && dpi != m->end() && !dpi->is_null()) {
      Json monitor = Json::object();
      monitor["index"] = *index;
      monitor["dpi"] = *dpi;
      out["monitor"] = std::move(monitor);
    }
  }
  return out;
}

Json buildStateReport(const StateInputs &inputs) {
  Json out = Json::object();
  out["t"] = "state";
  out["panel"] = inputs.panelOpen ? "open" : "closed";
  out["visible"] = inputs.visible;
  out["attached"] = attachedForReport(inputs.attached);
  out["hotkeyRegistered"] = inputs.hotkeyRegistered;
  if (inputs.webviewVersion) {
    out["webview2"] = *inputs.webviewVersion;
  }
  return out;
}

bool StateReporter::report(const Json &state) {
  std::lock_guard lock(mLock);
  // Compares with the last report the link accepted. A failed send leaves mLast untouched, so the
  // same report is tried again next time.
  if (mLast && *mLast == state) {
    return false;
  }
  // mTrySend runs under mLock, so two concurrent reports cannot both pass the comparison against a
  // stale mLast.
  if (auto error = mTrySend(state)) {
    logDebug("could not report state: " + *error);
    return false;
  }
  mLast = state;
  return true;
}

void StateReporter::forget() {
  std::lock_guard lock(mLock);
  mLast.reset();
}

} // namespace tirnhud
