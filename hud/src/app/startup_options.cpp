/*
 * Turns the command line and an environment lookup into start-up decisions: the parsed switches,
 * the log target and its candidate files, the version label, how the process is wired to tirnApp,
 * and the webview data folder. Each function depends only on its arguments and the lookup it is
 * given.
 */
#include "app/startup_options.hpp"

#include "tirn/text.hpp"
#include "tirn/utf8_path.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tirnhud {

namespace fs = std::filesystem;

namespace {

bool startsWithDashes(const std::string &arg) {
  // rfind at position 0 matches only a prefix, so "-x" and "-" are not treated as switches and can
  // be taken as values.
  return arg.rfind("--", 0) == 0;
}

} // namespace

StartupOptions parseCommandLine(const std::vector<std::string> &args) {
  StartupOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Points at the switch that takes a value; it stays null for flags and for unknown arguments,
    // which are skipped.
    OptionalValue *valued = nullptr;
    if (arg == "--attach") {
      valued = &options.attach;
    } else if (arg == "--log") {
      valued = &options.log;
    } else if (arg == "--bench") {
      options.bench = true;
    } else if (arg == "--stage") {
      options.stage = true;
    }
    if (valued != nullptr) {
      valued->given = true;
      // A repeated switch resets its value, so the last occurrence wins. For example, "--log a
      // --log" ends as given with no value.
      valued->value.reset();
      // i advances only when a value is consumed. So in "--log --bench", --log gets no value and
      // --bench is still parsed on the next pass.
      if (i + 1 < args.size() && !startsWithDashes(args[i + 1])) {
        valued->value = args[++i];
      }
    }
  }
  return options;
}

LogChoice chooseLog(const StartupOptions &options, const EnvLookup &env) {
  if (options.log.given) {
    if (options.log.value) {
      return {LogTarget::Path, *options.log.value};
    }
    return {LogTarget::DefaultLocation, {}};
  }
  const auto raw = env("TIRNHUD_LOG");
  if (!raw) {
    return {};
  }
  const std::string value(tirn::trim(*raw));
  if (value.empty()) {
    return {};
  }
  const std::string lower = tirn::lowerAscii(value);
  // Compared after lowercasing, so "ON" and "True" choose the default location. "0" and "false"
  // are not special and become a path with that name.
  if (lower == "1" || lower == "true" || lower == "on") {
    return {LogTarget::DefaultLocation, {}};
  }
  return {LogTarget::Path, value};
}

std::vector<std::string> logCandidates(const LogChoice &choice,
                                       const std::optional<std::string> &exeDir,
                                       const std::string &tempDir) {
  switch (choice.target) {
  case LogTarget::None:
    return {};
  case LogTarget::Path:
    return {choice.path};
  case LogTarget::DefaultLocation:
    break;
  }
  std::vector<std::string> out;
  // An empty executable folder is skipped like an unknown one; the temporary-folder candidate is
  // always added, and always last.
  if (exeDir && !exeDir->empty()) {
    out.push_back(tirn::utf8Of(tirn::pathFromUtf8(*exeDir) / kDefaultLogName));
  }
  out.push_back(tirn::utf8Of(tirn::pathFromUtf8(tempDir) / kDefaultLogName));
  return out;
}

std::string versionLabel(const std::string &builtIn) {
  const std::string trimmed(tirn::trim(builtIn));
  return trimmed.empty() ? std::string(kPackageVersion) : trimmed;
}

std::optional<std::string> defaultAttachFile(const EnvLookup &env) {
  auto base = roamingDataBase(env);
  if (!base) {
    return std::nullopt;
  }
  return tirn::utf8Of(tirn::pathFromUtf8(*base) / "TirnSpace" / "tirnHUD" / "dev-attach.json");
}

IpcWiring decideWiring(const StartupOptions &options, const EnvLookup &env) {
  IpcWiring wiring;
  if (options.attach.given) {
    wiring.attachMode = true;
    wiring.spawned = false;
    // --attach with no value falls back to the default file. When there is no default, attachFile
    // stays empty and only the placeholder is shown.
    wiring.attachFile = options.attach.value ? options.attach.value : defaultAttachFile(env);
    wiring.attachDisplay = wiring.attachFile ? *wiring.attachFile : "<no default location>";
    return wiring;
  }
  const auto mode = env("TIRNHUD_MODE");
  // spawned is decided before the pipe check, so TIRNHUD_MODE=spawn without a pipe still counts as
  // spawned while missing names TIRNHUD_PIPE.
  wiring.spawned = nonEmptyVariable(env, "TIRNHUD_PIPE").has_value() || (mode && *mode == "spawn");
  wiring.pipe = nonEmptyVariable(env, "TIRNHUD_PIPE");
  if (!wiring.pipe) {
    wiring.missing = "TIRNHUD_PIPE";
    return wiring;
  }
  wiring.token = nonEmptyVariable(env, "TIRNHUD_TOKEN");
  // The token is looked up only once a pipe exists, so missing always names the first absent
  // variable.
  if (!wiring.token) {
    wiring.missing = "TIRNHUD_TOKEN";
  }
  return wiring;
}

DataFolderChoice chooseDataFolder(const EnvLookup &env) {
  // The variable's folder is used as it is, with nothing appended.
  if (auto folder = nonEmptyVariable(env, "WEBVIEW2_USER_DATA_FOLDER")) {
    return {*folder, true};
  }
  auto base = localDataBase(env);
  if (!base) {
    // With no local data base the answer is empty: no folder, and fromEnvironment false.
    return {};
  }
  return {tirn::utf8Of(tirn::pathFromUtf8(*base) / "tirnHUD" / "webview2"), false};
}

} // namespace tirnhud
