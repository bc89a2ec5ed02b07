/*
 * Routes page commands by name. Names starting with hud_ipc_ go to ipcCommand, quit and attach
 * commands are handled next, settings commands need the settings store, and a fixed set of window
 * commands is forwarded to the Overlay. Arguments come from a JSON object through argBool, argInt
 * and argOptionalInt, which throw tirn::Error with a missing-field or invalid-type message. Panel
 * commands, and content changes that report true, are followed by a state report.
 */
#include "page_commands.hpp"

#include "log.hpp"
#include "overlay.hpp"
#include "settings_control.hpp"

#include <tirn/error.hpp>

#include <set>

namespace tirnhud {

namespace {

// Returns a reference to a static null for a non-object or an absent key, so a reference can be
// returned in every case.
const Json &member(const Json &args, const char *key) {
  static const Json kNull = nullptr;
  if (!args.is_object()) {
    return kNull;
  }
  const auto it = args.find(key);
  return it == args.end() ? kNull : *it;
}

[[noreturn]] void missing(const char *key) {
  throw tirn::Error(std::string("missing field `") + key + "`");
}

[[noreturn]] void mistyped(const char *key, const char *expected) {
  throw tirn::Error(std::string("invalid type: expected ") + expected + " for `" + key + "`");
}

// Separates an absent key from one explicitly set to null, which member alone cannot.
bool hasMember(const Json &args, const char *key) {
  return args.is_object() && args.contains(key);
}

} // namespace

// Absent keys report a missing field; present values of the wrong type, null included, report an
// invalid type.
bool argBool(const Json &args, const char *key) {
  if (!hasMember(args, key)) {
    missing(key);
  }
  const Json &v = member(args, key);
  if (!v.is_boolean()) {
    mistyped(key, "a boolean");
  }
  return v.get<bool>();
}

std::int64_t argInt(const Json &args, const char *key) {
  if (!hasMember(args, key)) {
    missing(key);
  }
  const Json &v = member(args, key);
  if (!v.is_number_integer()) {
    mistyped(key, "an integer");
  }
  // Unsigned values above INT64_MAX saturate rather than wrap: 18446744073709551615 gives
  // 9223372036854775807. Non-integral numbers such as 1.5 are already rejected above.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return INT64_MAX;
  }
  return v.get<std::int64_t>();
}

// Absent and null both give nullopt; any other value must pass argInt, so a string still throws.
std::optional<std::int64_t> argOptionalInt(const Json &args, const char *key) {
  if (member(args, key).is_null()) {
    return std::nullopt;
  }
  return argInt(args, key);
}

Json PageCommands::invoke(const std::string &name, const Json &args) {
  // rfind from position 0 tests for the prefix only.
  if (name.rfind("hud_ipc_", 0) == 0) {
    return ipcCommand(name, args);
  }
  if (name == "hud_quit") {
    return quit();
  }
  if (name == "hud_attach_state") {
    return mT.attach->state();
  }
  if (name == "hud_reevaluate_attach") {
    return mT.attach->reevaluate();
  }
  if (name == "hud_set_attach_follow") {
    return mT.attach->setFollow(argBool(args, "follow"));
  }
  if (name == "hud_take_first_attach") {
    return mT.attach->takeFirstAttach();
  }
  // The store check comes first, so all three names fail the same way when the store is absent.
  if (name == "hud_settings" || name == "hud_apply_settings" || name == "hud_input_state") {
    if (mT.settings == nullptr) {
      throw tirn::Error("the settings store is not available");
    }
    if (name == "hud_settings") {
      return mT.settings->hudSettings();
    }
    if (name == "hud_input_state") {
      return mT.settings->hudInputState();
    }
    // next must be present, but its value, null included, is passed to the store without a check
    // here.
    if (!hasMember(args, "next")) {
      missing("next");
    }
    return mT.settings->hudApplySettings(member(args, "next"));
  }
  // Membership is checked before the overlay, so an unknown name reports unknown command even when
  // no overlay exists.
  static const std::set<std::string, std::less<>> kWindowCommands{
      "hud_window_state",       "hud_monitors",       "hud_show",
      "hud_hide",               "hud_set_click_through", "hud_probe_click_through",
      "hud_set_bounds",         "hud_cover_monitor",  "hud_focus_self",
      "hud_restore_foreground", "hud_open_panel",     "hud_close_panel",
      "hud_toggle_panel",       "hud_set_content",    "hud_report_viewport"};
  if (!kWindowCommands.contains(name)) {
    throw tirn::Error("unknown command " + name);
  }
  if (!mT.overlay) {
    throw tirn::Error("the overlay is not available");
  }
  Overlay &o = *mT.overlay;
  if (name == "hud_window_state") {
    return o.hudWindowState();
  }
  if (name == "hud_monitors") {
    return o.hudMonitors();
  }
  if (name == "hud_show") {
    return o.hudShow();
  }
  if (name == "hud_hide") {
    return o.hudHide(argOptionalInt(args, "ms"));
  }
  if (name == "hud_set_click_through") {
    return o.hudSetClickThrough(argBool(args, "on"));
  }
  if (name == "hud_probe_click_through") {
    return o.hudProbeClickThrough(argInt(args, "ms"));
  }
  if (name == "hud_set_bounds") {
    // The rect key must exist; its contents are validated by rectFromJson.
    if (!hasMember(args, "rect")) {
      missing("rect");
    }
    return o.hudSetBounds(rectFromJson(member(args, "rect")));
  }
  if (name == "hud_cover_monitor") {
    return o.hudCoverMonitor(argInt(args, "index"));
  }
  if (name == "hud_focus_self") {
    return o.hudFocusSelf();
  }
  if (name == "hud_restore_foreground") {
    return o.hudRestoreForeground(argOptionalInt(args, "ms"));
  }
  if (name == "hud_open_panel" || name == "hud_close_panel" || name == "hud_toggle_panel") {
    // The snapshot comes from the overlay call before the state report and is returned as is.
    Json snapshot = name == "hud_open_panel"    ? o.hudOpenPanel()
                    : name == "hud_close_panel" ? o.hudClosePanel()
                                                : o.hudTogglePanel();
    mT.stateReport();
    return snapshot;
  }
  if (name == "hud_set_content") {
    // A state report follows only when the content change reports true.
    if (o.hudSetContent(argBool(args, "visible"))) {
      mT.stateReport();
    }
    return nullptr;
  }
  if (name == "hud_report_viewport") {
    o.hudReportViewport(args);
    return nullptr;
  }
  throw tirn::Error("unknown command " + name);
}

Json PageCommands::ipcCommand(const std::string &name, const Json &args) {
  if (name == "hud_ipc_status") {
    // Status and backlog work without a connection, falling back to a standalone status and an
    // empty snapshot.
    return mT.ipc ? mT.ipc->status().toJson() : standaloneIpcStatus();
  }
  if (name == "hud_ipc_backlog") {
    const BacklogSnapshot snapshot = mT.ipc ? mT.ipc->backlog().snapshot() : BacklogSnapshot{};
    logDebug("page read the backlog (" + std::to_string(snapshot.frames.size()) +
             " frames, overflowed=" + (snapshot.overflowed ? "true" : "false") + ")");
    return snapshot.toJson();
  }
  if (name == "hud_ipc_send") {
    if (!mT.ipc) {
      throw tirn::Error("no IPC connection");
    }
    if (!hasMember(args, "frame")) {
      missing("frame");
    }
    // trySend returns the failure text when the frame could not be queued, and nothing on success.
    if (auto failure = mT.ipc->trySend(member(args, "frame"))) {
      throw tirn::Error("could not queue frame: " + *failure);
    }
    return mT.ipc->status().toJson();
  }
  if (name == "hud_ipc_resync") {
    logInfo("action ipc resync");
    if (!mT.ipc) {
      throw tirn::Error("no IPC connection");
    }
    if (auto failure = mT.ipc->tryResync()) {
      throw tirn::Error("could not queue a resync: " + *failure);
    }
    return nullptr;
  }
  throw tirn::Error("unknown command " + name);
}

Json PageCommands::quit() {
  // Either the spawn flag or a spawned IPC status is enough to refuse.
  const bool spawned = mT.spawned || (mT.ipc && mT.ipc->status().spawned);
  if (spawned) {
    logInfo("quit refused — tirnApp owns this process (spawn mode)");
    throw tirn::Error(kQuitRefusal);
  }
  logInfo("quit requested — exiting");
  mT.exit(0);
  return nullptr;
}

} // namespace tirnhud
