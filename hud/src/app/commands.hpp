// The page's commands: one name, an argument object, a JSON answer or an
// error text. Routes each to the overlay, the settings, the attach state or
// the link to tirnApp.
//
// Threading: invoke() runs on the UI thread (the shell's command handler);
// the objects it calls are thread-safe.
#pragma once

#include "app/attach_state.hpp"
#include "ipc/forwarder.hpp"
#include "ipc/state.hpp"
#include "platform/json.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tirnhud {

class Overlay;
class SettingsControl;

inline constexpr const char *kQuitRefusal =
    "由 tirnApp 啟動時請從 tirnApp 關閉 HUD(協定的 cmd shutdown),不要直接結束行程";

struct CommandTargets {
  std::shared_ptr<Overlay> overlay;
  SettingsControl *settings = nullptr;
  AttachState *attach = nullptr;
  std::shared_ptr<IpcState> ipc; // null when the host runs without IPC
  bool spawned = false;          // start-up flag
  std::function<void()> stateReport;
  std::function<void(int code)> exit;
};

class PageCommands {
public:
  explicit PageCommands(CommandTargets targets) : mT(std::move(targets)) {}

  // Throws tirn::Error with the text for the page.
  Json invoke(const std::string &name, const Json &args);
  // hud_quit: refused while tirnApp owns the process.
  Json quit();

private:
  CommandTargets mT;
};

// Argument readers with the decoder's texts ("missing field `on`",
// "invalid type: expected a boolean for `on`").
bool argBool(const Json &args, const char *key);
std::int64_t argInt(const Json &args, const char *key);
std::optional<std::int64_t> argOptionalInt(const Json &args, const char *key);

} // namespace tirnhud
