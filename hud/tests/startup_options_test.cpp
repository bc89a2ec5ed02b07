// Start-up rules: command line, log choice and candidates, wiring by mode,
// data folder, version label, and the log sink's line format and failures.
#include "app/startup_options.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace tirnhud;

namespace {

// Wraps a fixed map as an EnvLookup: a name absent from the map yields nullopt, while a name
// mapped to "" yields an empty string, so the tables below can tell an unset variable from a set
// but empty one.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string &name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) {
      return std::nullopt;
    }
    return it->second;
  };
}

// Rewinds first because writes leave the position at the end, then copies 4096-byte chunks until
// fread returns 0.
std::string readAll(std::FILE *f) {
  std::string out;
  std::rewind(f);
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) {
    out.append(buf, n);
  }
  return out;
}

} // namespace

// A switch takes the next argument as its value only when that argument does not begin with "--":
// "--attach --bench" leaves attach without a value and still sets bench, while "--log -bench"
// takes "-bench". Stray words and unknown switches are ignored, and the "x" after "--unknown" is
// taken by nothing.
TEST(CommandLine, ValuesAreTakenOnlyWhenTheyDoNotStartWithDashes) {
  struct Case {
    std::vector<std::string> args;
    bool attach;
    std::optional<std::string> attachValue;
    bool bench, stage, log;
    std::optional<std::string> logValue;
  };
  for (const Case &c : std::vector<Case>{
           {{"--attach", "--bench"}, true, std::nullopt, true, false, false, std::nullopt},
           {{"--attach", "/x/a.json"}, true, "/x/a.json", false, false, false, std::nullopt},
           {{"--log"}, false, std::nullopt, false, false, true, std::nullopt},
           {{"--log", "--stage"}, false, std::nullopt, false, true, true, std::nullopt},
           {{"--log", "out.log", "--bench"}, false, std::nullopt, true, false, true, "out.log"},
           {{"stray", "--unknown", "x", "--stage"},
            false,
            std::nullopt,
            false,
            true,
            false,
            std::nullopt},
           {{"--bench", "--stage"}, false, std::nullopt, true, true, false, std::nullopt},
           // a taken value is skipped by the scan, even when it looks like a switch name
           {{"--log", "-bench"}, false, std::nullopt, false, false, true, "-bench"},
       }) {
    const auto o = parseCommandLine(c.args);
    // Prints the argument list with any failing expectation, since the rows carry no names.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(o.attach.given, c.attach);
    EXPECT_EQ(o.attach.value, c.attachValue);
    EXPECT_EQ(o.bench, c.bench);
    EXPECT_EQ(o.stage, c.stage);
    EXPECT_EQ(o.log.given, c.log);
    EXPECT_EQ(o.log.value, c.logValue);
  }
}

// The --log switch wins over TIRNHUD_LOG. The variable is trimmed: unset, empty or blank means no
// log; "1", "true" or "on" in any letter case means the default location; anything else, even
// "off", is a path, so " /var/log/hud.log " becomes "/var/log/hud.log". A bare --log gives the
// default location.
TEST(LogChoice, CommandLineFirstThenEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    LogTarget target;
    std::string path;
  };
  for (const Case &c : std::vector<Case>{
           {{}, std::nullopt, LogTarget::None, ""},
           {{}, "", LogTarget::None, ""},
           {{}, "   ", LogTarget::None, ""},
           {{}, "  TRUE ", LogTarget::DefaultLocation, ""},
           {{}, "1", LogTarget::DefaultLocation, ""},
           {{}, "On", LogTarget::DefaultLocation, ""},
           {{}, "off", LogTarget::Path, "off"},
           {{}, " /var/log/hud.log ", LogTarget::Path, "/var/log/hud.log"},
           {{"--log", "/tmp/a.log"}, "1", LogTarget::Path, "/tmp/a.log"},
           {{"--log"}, "", LogTarget::DefaultLocation, ""},
       }) {
    // The variable goes into the map only when the row has one, so the unset row differs from the
    // "" row.
    std::map<std::string, std::string> vars;
    if (c.env) {
      vars["TIRNHUD_LOG"] = *c.env;
    }
    const auto choice = chooseLog(parseCommandLine(c.args), envOf(vars));
    EXPECT_EQ(choice.target, c.target) << c.env.value_or("<unset>");
    EXPECT_EQ(choice.path, c.path);
  }
}

// An explicit path is the only candidate. The default location tries the first folder, then the
// temporary one, each joined with "tirnhud-bench.log"; without the first folder only the temporary
// one remains, and a value-initialised choice yields none.
TEST(LogChoice, Candidates) {
  EXPECT_EQ(logCandidates({LogTarget::Path, "/a/b.log"}, "/opt/hud", "/tmp"),
            std::vector<std::string>{"/a/b.log"});
  EXPECT_EQ(logCandidates({LogTarget::DefaultLocation, ""}, "/opt/hud", "/tmp"),
            (std::vector<std::string>{"/opt/hud/tirnhud-bench.log", "/tmp/tirnhud-bench.log"}));
  EXPECT_EQ(logCandidates({LogTarget::DefaultLocation, ""}, std::nullopt, "/tmp"),
            std::vector<std::string>{"/tmp/tirnhud-bench.log"});
  EXPECT_TRUE(logCandidates({}, "/opt/hud", "/tmp").empty());
}

// Outside attach mode, spawned follows a non-empty TIRNHUD_PIPE or TIRNHUD_MODE "spawn", and
// missing names the first absent or empty variable, pipe before token, even when not spawned.
// --attach turns spawn off whatever the environment holds; its file is the switch's value, else
// under APPDATA, else under HOME/.config.
TEST(Wiring, ModesFromArgumentsAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool spawned, attachMode;
    std::optional<std::string> missing;
    std::optional<std::string> attachFile;
  };
  const std::map<std::string, std::string> spawnEnv{{"TIRNHUD_PIPE", "/run/p.sock"},
                                                    {"TIRNHUD_TOKEN", "tok"}};
  for (const Case &c : std::vector<Case>{
           {{}, spawnEnv, true, false, std::nullopt, std::nullopt},
           {{}, {{"TIRNHUD_PIPE", "/run/p.sock"}}, true, false, "TIRNHUD_TOKEN", std::nullopt},
           {{}, {{"TIRNHUD_MODE", "spawn"}}, true, false, "TIRNHUD_PIPE", std::nullopt},
           {{},
            {{"TIRNHUD_PIPE", ""}, {"TIRNHUD_TOKEN", "t"}},
            false,
            false,
            "TIRNHUD_PIPE",
            std::nullopt},
           {{}, {}, false, false, "TIRNHUD_PIPE", std::nullopt},
           {{"--attach"}, spawnEnv, false, true, std::nullopt, std::nullopt},
           {{"--attach", "/dev/a.json"}, spawnEnv, false, true, std::nullopt, "/dev/a.json"},
           {{"--attach"},
            {{"APPDATA", "/home/u/AppData"}},
            false,
            true,
            std::nullopt,
            "/home/u/AppData/TirnSpace/tirnHUD/dev-attach.json"},
           {{"--attach"},
            {{"HOME", "/home/u"}},
            false,
            true,
            std::nullopt,
            "/home/u/.config/TirnSpace/tirnHUD/dev-attach.json"},
       }) {
    const auto w = decideWiring(parseCommandLine(c.args), envOf(c.env));
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(w.spawned, c.spawned);
    EXPECT_EQ(w.attachMode, c.attachMode);
    EXPECT_EQ(w.missing, c.missing);
    // The attach file is compared only in attach mode; the other rows leave it unset.
    if (c.attachMode) {
      EXPECT_EQ(w.attachFile, c.attachFile);
    }
  }
  // With neither APPDATA nor HOME there is no attach file, and attachDisplay carries placeholder
  // text for messages instead.
  const auto noDefault = decideWiring(parseCommandLine({"--attach"}), envOf({}));
  EXPECT_FALSE(noDefault.attachFile);
  EXPECT_EQ(noDefault.attachDisplay, "<no default location>");
  const auto spawned = decideWiring({}, envOf(spawnEnv));
  EXPECT_EQ(spawned.pipe, "/run/p.sock");
  EXPECT_EQ(spawned.token, "tok");
}

// WEBVIEW2_USER_DATA_FOLDER is used as given and flagged as coming from the environment; otherwise
// LOCALAPPDATA is preferred over HOME, with a different suffix under each, and with neither there
// is no folder. versionLabel trims whitespace, a trailing newline included, and gives "0.1.0" when
// nothing is left.
TEST(Wiring, DataFolderAndVersion) {
  const auto fromEnv = chooseDataFolder(envOf({{"WEBVIEW2_USER_DATA_FOLDER", "/d"}}));
  EXPECT_EQ(fromEnv.folder, "/d");
  EXPECT_TRUE(fromEnv.fromEnvironment);
  const auto local = chooseDataFolder(envOf({{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}));
  EXPECT_EQ(local.folder, "/l/tirnHUD/webview2");
  EXPECT_FALSE(local.fromEnvironment);
  EXPECT_EQ(chooseDataFolder(envOf({{"HOME", "/h"}})).folder, "/h/.local/share/tirnHUD/webview2");
  EXPECT_FALSE(chooseDataFolder(envOf({})).folder);
  EXPECT_EQ(versionLabel(" B2.6.51 \n"), "B2.6.51");
  EXPECT_EQ(versionLabel("   "), "0.1.0");
}

// Times are printed in UTC with milliseconds zero-padded to three digits, so 7 ms gives ".007"; a
// line joins the time, "[tirnhud]", the lower-case level and the message with single spaces.
TEST(LogFormat, TimeAndLine) {
  using namespace std::chrono;
  const auto t =
      sys_days{year{2025} / 1 / 2} + hours{3} + minutes{4} + seconds{5} + milliseconds{678};
  EXPECT_EQ(formatLogTime(t), "2025-01-02T03:04:05.678Z");
  EXPECT_EQ(formatLogLine(t, LogLevel::Warn, "hello"),
            "2025-01-02T03:04:05.678Z [tirnhud] warn hello");
  EXPECT_EQ(formatLogTime(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59} +
                          milliseconds{7}),
            "1999-12-31T23:59:59.007Z");
}

// Candidates are tried in order: the first fails because its folder does not exist and is not
// created, the second opens and is appended to, keeping its earlier line, and the third is never
// touched.
TEST(LogSinkFile, AppendsToTheFirstCandidateThatOpensAndMirrorsToStderr) {
  // The process id in the folder name keeps concurrent runs from sharing a file.
  const fs::path dir = fs::temp_directory_path() / ("hudlog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "tirnhud-bench.log";
  std::ofstream(file) << "earlier line\n";
  std::FILE *err = std::tmpfile();
  {
    LogSink sink;
    sink.setErrorStream(err);
    sink.open({(dir / "no-such-folder" / "x.log").string(), file.string(),
               (dir / "never-tried.log").string()});
    EXPECT_EQ(sink.path(), file.string());
    sink.write(LogLevel::Info, "tirnhud B2.6.51 starting (bench=true, stage=false)");
  }
  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "earlier line");
  // The time varies, so only its shape is matched; the rest of the line must be exact.
  EXPECT_TRUE(std::regex_match(
      second,
      std::regex(
          R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[tirnhud\] info tirnhud B2\.6\.51 starting \(bench=true, stage=false\))")))
      << second;
  EXPECT_FALSE(fs::exists(dir / "never-tried.log"));
  EXPECT_NE(readAll(err).find("starting (bench=true"), std::string::npos);
  std::fclose(err);
  fs::remove_all(dir);
}

// When no candidate opens, path() is empty and one warning names every tried path, comma
// separated.
TEST(LogSinkFile, NoCandidateOpensWarnsWithTheList) {
  std::FILE *err = std::tmpfile();
  LogSink sink;
  sink.setErrorStream(err);
  sink.open({"/nonexistent-dir/a.log", "/nonexistent-dir/b.log"});
  EXPECT_FALSE(sink.path());
  EXPECT_NE(
      readAll(err).find(
          "warn could not open a log file — tried /nonexistent-dir/a.log, /nonexistent-dir/b.log"),
      std::string::npos);
  std::fclose(err);
}

// Four threads write at once to a file whose every write fails; the warning must appear exactly
// once, the sink reports itself broken, and later lines still reach the error stream.
TEST(LogSinkFile, AFailingFileWarnsOnceAndFallsBackToStderr) {
  // /dev/full accepts the open and fails every write with "No space left".
  std::FILE *err = std::tmpfile();
  LogSink sink;
  sink.setErrorStream(err);
  sink.open({"/dev/full"});
  ASSERT_EQ(sink.path(), "/dev/full");
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&sink, i] { sink.write(LogLevel::Info, "line " + std::to_string(i)); });
  }
  for (auto &w : writers) {
    w.join();
  }
  sink.write(LogLevel::Info, "after");
  EXPECT_TRUE(sink.broken());
  const std::string text = readAll(err);
  std::size_t warnings = 0;
  // Stepping past each match keeps the same occurrence from being counted twice.
  for (std::size_t at = 0;
       (at = text.find("log file writes are failing (", at)) != std::string::npos; ++at) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_NE(text.find(") — stderr only from here"), std::string::npos);
  EXPECT_NE(text.find("info after"), std::string::npos);
  std::fclose(err);
}
