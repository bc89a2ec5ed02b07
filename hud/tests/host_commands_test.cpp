// The page commands that belong to the host itself: the link to tirnApp,
// the backlog, the attach state and quitting, answered the way the page
// sees them (JSON or the error text).
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <tirn/error.hpp>

using namespace tirnhud;
namespace hudipc = tirn::hudipc;

namespace {

// Builds PageCommands over a fresh AttachState, and over an IpcState only when withIpc is set. It
// keeps the receiving end of the outgoing queue so tests can drain or close the link. The
// stateReport and exit callbacks are recorded in stateReports and exits rather than acted on.
struct Commands {
  explicit Commands(bool withIpc, bool spawned = false, IpcStatus status = {}) {
    if (withIpc) {
      // The sender goes into the IpcState and the receiver into outgoing; without IPC, ipc stays
      // null, which gives the "no IPC connection" answers.
      auto [tx, rx] = hudipc::makeOutgoingQueue();
      outgoing = std::move(rx);
      ipc = std::make_shared<IpcState>(std::move(tx), status);
    }
    CommandTargets targets;
    targets.attach = &attach;
    targets.ipc = ipc;
    targets.spawned = spawned;
    targets.stateReport = [this] { ++stateReports; };
    targets.exit = [this](int code) { exits.push_back(code); };
    commands = std::make_unique<PageCommands>(std::move(targets));
  }

  // The answer, or the error text the page would see.
  std::string call(const std::string &name, const Json &args = Json::object()) {
    try {
      // dump() gives compact JSON, so tests compare exact strings; a command that returns nothing
      // prints "null".
      return commands->invoke(name, args).dump();
    } catch (const std::exception &e) {
      // Prefixed with "error: " so a thrown error and a normal answer can be told apart by text
      // alone.
      return std::string("error: ") + e.what();
    }
  }

  AttachState attach;
  std::shared_ptr<IpcState> ipc;
  // Left default-constructed when withIpc is false.
  hudipc::OutgoingReceiver outgoing;
  std::unique_ptr<PageCommands> commands;
  int stateReports = 0;
  std::vector<int> exits;
};

} // namespace

// With no IpcState, the status and backlog queries still answer with nulls, zeros and empty
// values; send and resync throw.
TEST(HostCommands, WithoutIpcTheLinkCommandsSayNoConnection) {
  Commands c(false);
  EXPECT_EQ(
      c.call("hud_ipc_status"),
      R"({"mode":null,"spawned":false,"pipe":null,"connected":false,"serverApp":null,"serverVersion":null,"serverMode":null,"cacheRoot":null,"framesReceived":0,"lastError":null})");
  EXPECT_EQ(c.call("hud_ipc_backlog"), R"({"frames":[],"overflowed":false})");
  EXPECT_EQ(c.call("hud_ipc_send", Json{{"frame", {{"t", "action.toggleMute"}}}}),
            "error: no IPC connection");
  EXPECT_EQ(c.call("hud_ipc_resync"), "error: no IPC connection");
}

// Here the link holds 64 entries: each of the 64 sends answers with the status object, and the
// 65th finds the queue full.
TEST(HostCommands, SendQueuesUntilTheLinkIsFull) {
  Commands c(true, true, IpcStatus{"Spawn", true, "/run/p.sock"});
  const Json frame{{"frame", {{"t", "action.toggleMute"}}}};
  std::string answer;
  for (int i = 0; i < 64; ++i) {
    answer = c.call("hud_ipc_send", frame);
  }
  EXPECT_EQ(answer.rfind(R"({"mode":"Spawn","spawned":true,"pipe":"/run/p.sock",)", 0), 0u)
      << answer;
  EXPECT_EQ(c.call("hud_ipc_send", frame), "error: could not queue frame: the link is full");
  EXPECT_EQ(c.call("hud_ipc_resync"), "error: could not queue a resync: the link is full");
  // Anything JSON is queued as it is; the client judges it.
  hudipc::Outgoing entry;
  // Receiving one entry frees exactly one slot, so the array frame after it fits.
  ASSERT_EQ(c.outgoing.tryReceive(entry), hudipc::ReceiveStatus::Item);
  EXPECT_EQ(c.call("hud_ipc_send", Json{{"frame", Json::array({1, 2})}}).substr(0, 7),
            R"({"mode")");
  // The missing-field error comes back although the queue is full again.
  EXPECT_EQ(c.call("hud_ipc_send"), "error: missing field `frame`");
  // A closed link.
  c.outgoing.close();
  // After close() the error names the closed link, not a full one.
  EXPECT_EQ(c.call("hud_ipc_send", frame), "error: could not queue frame: the link is closed");
}

// A queued resync answers null and leaves a ResyncRequest alternative in the queue.
TEST(HostCommands, ResyncQueuesTheRequest) {
  Commands c(true);
  EXPECT_EQ(c.call("hud_ipc_resync"), "null");
  hudipc::Outgoing entry;
  ASSERT_EQ(c.outgoing.tryReceive(entry), hudipc::ReceiveStatus::Item);
  EXPECT_TRUE(std::holds_alternative<hudipc::ResyncRequest>(entry));
}

TEST(HostCommands, QuitIsRefusedInSpawnModeOnly) {
  struct Case {
    bool withIpc, spawnedFlag, statusSpawned, refused;
  };
  for (const Case &k : std::vector<Case>{
           {true, true, true, true},    // spawn mode
           {false, true, false, true},  // spawned, but the token was missing
           {true, false, true, true},   // the status says so
           {true, false, false, false}, // attach-file mode
           {false, false, false, false} // standalone
       }) {
    // The status reaches the commands only with IPC; in the second case it is dropped, so the
    // spawned flag alone causes the refusal.
    IpcStatus status;
    status.spawned = k.statusSpawned;
    Commands c(k.withIpc, k.spawnedFlag, status);
    const std::string answer = c.call("hud_quit");
    if (k.refused) {
      EXPECT_EQ(answer, std::string("error: ") + kQuitRefusal);
      EXPECT_TRUE(c.exits.empty());
    } else {
      // An accepted quit calls the exit callback once with code 0.
      EXPECT_EQ(c.exits, std::vector<int>{0});
    }
  }
}

// Each attach command answers with the same state object; only hud_set_attach_follow checks its
// argument's presence and type.
TEST(HostCommands, AttachCommandsAnswerTheAttachState) {
  Commands c(false);
  const std::string nothing = R"({"attached":null,"reason":null,"firstAttach":false})";
  EXPECT_EQ(c.call("hud_attach_state"), nothing);
  EXPECT_EQ(c.call("hud_reevaluate_attach"), nothing);
  EXPECT_EQ(c.call("hud_take_first_attach"), nothing);
  EXPECT_EQ(c.call("hud_set_attach_follow", Json{{"follow", false}}), nothing);
  EXPECT_FALSE(c.attach.follow());
  EXPECT_EQ(c.call("hud_set_attach_follow"), "error: missing field `follow`");
  EXPECT_EQ(c.call("hud_set_attach_follow", Json{{"follow", "yes"}}),
            "error: invalid type: expected a boolean for `follow`");
}

// No overlay or settings store was given to the targets, so those commands fail; an unknown name
// is echoed in its error.
TEST(HostCommands, WindowAndUnknownCommands) {
  Commands c(false);
  EXPECT_EQ(c.call("hud_window_state"), "error: the overlay is not available");
  EXPECT_EQ(c.call("hud_settings"), "error: the settings store is not available");
  EXPECT_EQ(c.call("hud_format_disk"), "error: unknown command hud_format_disk");
}
