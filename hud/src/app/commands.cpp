/*
 * Decodes page command arguments with the same error texts as the decoder, then dispatches each
 * named command through a static table to the attach state, the settings control, the overlay or
 * the IPC link. invoke() finds the entry by name, checks that the object the entry needs is
 * present, and runs its handler, which reads its own arguments. Every failure surfaces as a
 * tirn::Error whose text goes back to the page. Panel transitions and content changes also fire
 * the state report, so tirnApp sees the new state.
 */
#include "app/commands.hpp"

#include "overlay/overlay.hpp"
#include "platform/log.hpp"
#include "settings/control.hpp"

#include <tirn/error.hpp>

#include <algorithm>
#include <iterator>

namespace tirnhud {

namespace {

// Answers a reference to a static null when args is not an object or lacks the key, so callers can
// test is_null() without copying or branching on the object type.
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

// Tells an absent key apart from an explicit null. For example, {"on": null} passes this check, so
// argBool throws the mistyped text rather than the missing one.
bool hasMember(const Json &args, const char *key) {
  return args.is_object() && args.contains(key);
}

} // namespace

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
  // Unsigned values above INT64_MAX are clamped rather than wrapped. For example,
  // 18446744073709551615 comes back as 9223372036854775807.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return INT64_MAX;
  }
  return v.get<std::int64_t>();
}

std::optional<std::int64_t> argOptionalInt(const Json &args, const char *key) {
  // An absent key and an explicit null both give nullopt. Any other value that is not an integer
  // still throws the mistyped text through argInt.
  if (member(args, key).is_null()) {
    return std::nullopt;
  }
  return argInt(args, key);
}

namespace {

// Which object a command needs before it can run.
enum class Needs { Nothing, Settings, Overlay };

// One page command: its name, the object it needs and the handler, which
// reads its own arguments from the argument object.
struct CommandEntry {
  std::string_view name;
  Needs needs;
  // A plain function pointer: every lambda in the table captures nothing, so each one converts to
  // it.
  Json (*run)(PageCommands &commands, const CommandTargets &targets, const Json &args);
};

// Checks presence only; the value, even null, goes to the target as it is, and the target does its
// own validation.
const Json &requiredMember(const Json &args, const char *key) {
  if (!hasMember(args, key)) {
    missing(key);
  }
  return member(args, key);
}

// Panel transitions change what tirnApp sees: the state report follows.
Json reported(const CommandTargets &t, Json answer) {
  t.stateReport();
  return answer;
}

using P = PageCommands;
using T = CommandTargets;

const CommandEntry kCommands[] = {
    {"hud_ipc_status", Needs::Nothing,
     [](P &, const T &t, const Json &) {
       // Without a link the answer is still a status object, from standaloneIpcStatus, so the page
       // never gets an error here.
       return t.ipc ? t.ipc->status().toJson() : standaloneIpcStatus();
     }},
    {"hud_ipc_backlog", Needs::Nothing,
     [](P &, const T &t, const Json &) {
       // Standalone, the page reads an empty default snapshot rather than an error.
       const BacklogSnapshot snapshot = t.ipc ? t.ipc->backlog().snapshot() : BacklogSnapshot{};
       logDebug("page read the backlog (" + std::to_string(snapshot.frames.size()) +
                " frames, overflowed=" + (snapshot.overflowed ? "true" : "false") + ")");
       return snapshot.toJson();
     }},
    {"hud_ipc_send", Needs::Nothing,
     [](P &, const T &t, const Json &args) -> Json {
       if (!t.ipc) {
         throw tirn::Error("no IPC connection");
       }
       // trySend answers a failure text, or nothing when the frame was queued; on success the
       // answer is the link's fresh status.
       if (auto failure = t.ipc->trySend(requiredMember(args, "frame"))) {
         throw tirn::Error("could not queue frame: " + *failure);
       }
       return t.ipc->status().toJson();
     }},
    {"hud_ipc_resync", Needs::Nothing,
     [](P &, const T &t, const Json &) -> Json {
       logInfo("action ipc resync");
       if (!t.ipc) {
         throw tirn::Error("no IPC connection");
       }
       if (auto failure = t.ipc->tryResync()) {
         throw tirn::Error("could not queue a resync: " + *failure);
       }
       return nullptr;
     }},
    {"hud_quit", Needs::Nothing, [](P &p, const T &, const Json &) { return p.quit(); }},
    {"hud_attach_state", Needs::Nothing,
     [](P &, const T &t, const Json &) { return t.attach->state(); }},
    {"hud_reevaluate_attach", Needs::Nothing,
     [](P &, const T &t, const Json &) { return t.attach->reevaluate(); }},
    {"hud_set_attach_follow", Needs::Nothing,
     [](P &, const T &t, const Json &args) {
       return t.attach->setFollow(argBool(args, "follow"));
     }},
    {"hud_take_first_attach", Needs::Nothing,
     [](P &, const T &t, const Json &) { return t.attach->takeFirstAttach(); }},
    {"hud_settings", Needs::Settings,
     [](P &, const T &t, const Json &) { return t.settings->hudSettings(); }},
    {"hud_apply_settings", Needs::Settings,
     [](P &, const T &t, const Json &args) {
       return t.settings->hudApplySettings(requiredMember(args, "next"));
     }},
    {"hud_input_state", Needs::Settings,
     [](P &, const T &t, const Json &) { return t.settings->hudInputState(); }},
    {"hud_window_state", Needs::Overlay,
     [](P &, const T &t, const Json &) { return t.overlay->hudWindowState(); }},
    {"hud_monitors", Needs::Overlay,
     [](P &, const T &t, const Json &) { return t.overlay->hudMonitors(); }},
    {"hud_show", Needs::Overlay,
     [](P &, const T &t, const Json &) { return t.overlay->hudShow(); }},
    {"hud_hide", Needs::Overlay,
     [](P &, const T &t, const Json &args) {
       return t.overlay->hudHide(argOptionalInt(args, "ms"));
     }},
    {"hud_set_click_through", Needs::Overlay,
     [](P &, const T &t, const Json &args) {
       return t.overlay->hudSetClickThrough(argBool(args, "on"));
     }},
    {"hud_probe_click_through", Needs::Overlay,
     [](P &, const T &t, const Json &args) {
       return t.overlay->hudProbeClickThrough(argInt(args, "ms"));
     }},
    {"hud_set_bounds", Needs::Overlay,
     [](P &, const T &t, const Json &args) {
       return t.overlay->hudSetBounds(rectFromJson(requiredMember(args, "rect")));
     }},
    {"hud_cover_monitor", Needs::Overlay,
     [](P &, const T &t, const Json &args) {
       return t.overlay->hudCoverMonitor(argInt(args, "index"));
     }},
    {"hud_focus_self", Needs::Overlay,
     [](P &, const T &t, const Json &) { return t.overlay->hudFocusSelf(); }},
    {"hud_restore_foreground", Needs::Overlay,
     [](P &, const T &t, const Json &args) {
       return t.overlay->hudRestoreForeground(argOptionalInt(args, "ms"));
     }},
    {"hud_open_panel", Needs::Overlay,
     [](P &, const T &t, const Json &) { return reported(t, t.overlay->hudOpenPanel()); }},
    {"hud_close_panel", Needs::Overlay,
     [](P &, const T &t, const Json &) { return reported(t, t.overlay->hudClosePanel()); }},
    {"hud_toggle_panel", Needs::Overlay,
     [](P &, const T &t, const Json &) { return reported(t, t.overlay->hudTogglePanel()); }},
    {"hud_set_content", Needs::Overlay,
     [](P &, const T &t, const Json &args) -> Json {
       // The report fires only when hudSetContent answers true; otherwise the command answers null
       // without telling tirnApp anything.
       if (t.overlay->hudSetContent(argBool(args, "visible"))) {
         t.stateReport();
       }
       return nullptr;
     }},
    {"hud_report_viewport", Needs::Overlay,
     [](P &, const T &t, const Json &args) -> Json {
       // Takes the whole argument object rather than a single field, so no argument reader runs
       // here.
       t.overlay->hudReportViewport(args);
       return nullptr;
     }},
};

} // namespace

Json PageCommands::invoke(const std::string &name, const Json &args) {
  const auto *end = std::end(kCommands);
  // Linear search over the table; if two entries shared a name, the earlier one would win.
  const auto *entry = std::find_if(std::begin(kCommands), end,
                                   [&](const CommandEntry &e) { return e.name == name; });
  if (entry == end) {
    throw tirn::Error("unknown command " + name);
  }
  // The target checks run before any handler reads its arguments. So hud_show without an overlay
  // fails with the overlay text, however its arguments look.
  if (entry->needs == Needs::Settings && mT.settings == nullptr) {
    throw tirn::Error("the settings store is not available");
  }
  if (entry->needs == Needs::Overlay && !mT.overlay) {
    throw tirn::Error("the overlay is not available");
  }
  return entry->run(*this, mT, args);
}

Json PageCommands::quit() {
  // Either the start-up flag or the link's own status saying spawned is enough to refuse.
  const bool spawned = mT.spawned || (mT.ipc && mT.ipc->status().spawned);
  if (spawned) {
    logInfo("quit refused — tirnApp owns this process (spawn mode)");
    throw tirn::Error(kQuitRefusal);
  }
  logInfo("quit requested — exiting");
  // The null answer is returned only after the exit hook itself returns.
  mT.exit(0);
  return nullptr;
}

} // namespace tirnhud
