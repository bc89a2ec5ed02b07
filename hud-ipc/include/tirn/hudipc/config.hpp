// Configuration of the IPC client and the attach file that can supply it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tirn/error.hpp"

namespace tirn::hudipc {

// The protocol number this client speaks.
inline constexpr std::uint32_t kProtocolVersion = 1;

// Where to connect. The token is a secret: the client writes it only in the
// "auth" frame; nothing in this library logs or reports it.
struct Endpoint {
  std::string pipe; // named-pipe name; on Linux the Unix socket's path
  std::string token;
  bool attached = false; // came from an attach file (no reconnect window)

  bool operator==(const Endpoint &) const = default;
};

struct AttachFileLocation {
  std::filesystem::path path;
  std::string display; // how log lines and error texts show the path
};

struct IpcConfig {
  bool spawned = false;
  std::optional<Endpoint> endpoint;
  std::optional<AttachFileLocation> attachFile;
  std::chrono::milliseconds pingInterval{5000};
  std::chrono::milliseconds readTimeout{15000};
  std::chrono::milliseconds retryDelay{1000};
  // Spawn mode only: give up when no handshake completed for this long.
  std::chrono::milliseconds reconnectWindow{30000};
  std::string clientVersion;
  // Opening a busy pipe: attempts and the pause between them.
  unsigned busyAttempts = 10;
  std::chrono::milliseconds busyDelay{50};
};

// Why an attach file could not be used; message() is the text for logs and
// the page ("cannot read attach file {path}", "attach file {path} is not
// valid", "attach file speaks protocol {theirs}, we speak 1").
class AttachFileError : public tirn::Error {
public:
  enum class Kind { Unreadable, Invalid, ProtocolMismatch };
  AttachFileError(Kind kind, std::string message) : tirn::Error(std::move(message)), mKind(kind) {}
  Kind kind() const noexcept { return mKind; }

private:
  Kind mKind;
};

// Reads an attach file: a JSON object with exactly one each of `protocol`
// (unsigned 32-bit, must be 1), `pipe` and `token` (non-empty texts); other
// members are ignored. The endpoint comes back with `attached` set.
// Throws AttachFileError.
Endpoint readAttachFile(const AttachFileLocation &file);

} // namespace tirn::hudipc
