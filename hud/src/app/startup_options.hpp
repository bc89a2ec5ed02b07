// What tirnhud reads once at start-up: its command line and environment,
// the log file candidates, the mode (spawn, attach file, standalone), the
// webview's data folder and the version label. Pure functions over the given
// arguments and environment lookup, so every rule is testable without a
// process of its own.
#pragma once

#include "platform/process.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tirnhud {

// A command-line switch that may carry a value.
struct OptionalValue {
  bool given = false;
  std::optional<std::string> value; // only when given with a value
};

struct StartupOptions {
  OptionalValue attach; // --attach [path]
  bool bench = false;   // --bench
  bool stage = false;   // --stage
  OptionalValue log;    // --log [path]
};

// Scans the arguments after the program name once, left to right. A value is
// the next argument when there is one and it does not begin with "--";
// anything unknown is ignored.
StartupOptions parseCommandLine(const std::vector<std::string> &args);

enum class LogTarget { None, DefaultLocation, Path };
struct LogChoice {
  LogTarget target = LogTarget::None;
  std::string path; // for LogTarget::Path
};

// --log decides when given; otherwise TIRNHUD_LOG (trimmed; empty: none;
// "1", "true", "on" in any case: the default location; else a path).
LogChoice chooseLog(const StartupOptions &options, const EnvLookup &env);

inline constexpr const char *kDefaultLogName = "tirnhud-bench.log";

// The files to try, in order: the path alone, or for the default location
// "tirnhud-bench.log" next to the executable (when its folder is known) and
// then in the temporary folder.
std::vector<std::string> logCandidates(const LogChoice &choice,
                                       const std::optional<std::string> &exeDir,
                                       const std::string &tempDir);

// The version label, trimmed; the package version when that leaves nothing.
std::string versionLabel(const std::string &builtIn);
inline constexpr const char *kPackageVersion = "0.1.0";

// How the process is wired to tirnApp.
struct IpcWiring {
  bool spawned = false;
  bool attachMode = false;
  // Attach-file mode: the file to follow, if any; the display text for log
  // lines ("<no default location>" when there is no default).
  std::optional<std::string> attachFile;
  std::string attachDisplay;
  // Spawn mode: the pipe and token from the environment; `missing` names the
  // first absent variable, in which case the host runs standalone.
  std::optional<std::string> pipe;
  std::optional<std::string> token;
  std::optional<std::string> missing;
};

IpcWiring decideWiring(const StartupOptions &options, const EnvLookup &env);

// The default attach file: TirnSpace/tirnHUD/dev-attach.json under the
// roaming application-data folder (roamingDataBase: %APPDATA% on Windows,
// where an unset APPDATA means no default file).
std::optional<std::string> defaultAttachFile(const EnvLookup &env);

// The webview's data folder. WEBVIEW2_USER_DATA_FOLDER, when set and
// non-empty, is used as is (`fromEnvironment`); otherwise the fallback
// tirnHUD/webview2 under the local application-data folder (localDataBase:
// %LOCALAPPDATA% on Windows, where an unset LOCALAPPDATA means none).
struct DataFolderChoice {
  std::optional<std::string> folder;
  bool fromEnvironment = false;
};
DataFolderChoice chooseDataFolder(const EnvLookup &env);

} // namespace tirnhud
