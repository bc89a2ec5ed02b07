// The command line: parsing in process, then the built daemon as a child
// process for exit codes and the separation of standard output (records
// only) from standard error (messages only).
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/testing/temp_dir.hpp>

namespace {

using namespace tirncap;
using tirn::testing::ExitStatus;
using Env = std::map<std::string, std::string>;

// Holds the parser's result together with everything it wrote to each of the two streams.
struct Parsed {
  cli::Command command;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  // The program name goes in as argv[0], as the real process would receive it.
  args.insert(args.begin(), "tirncap-daemon");
  std::vector<const char *> argv;
  for (const auto &a : args) {
    argv.push_back(a.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  auto command = cli::parse(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(command), out.str(), err.str()};
}

// The smallest valid capture command, with `extra` appended, so each case exercises only the
// options it adds.
std::vector<std::string> capture(std::vector<std::string> extra) {
  std::vector<std::string> args = {
      "capture", "--whip-server", "https://s.example", "--token", "T", "--channel", "C"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(CommandLine, ErrorsExitTwoWithTheParsersMessageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    const char *mentions; // a word the message must name
  };
  // Among the cases: "4294967296" is one past the largest 32-bit unsigned value, "12abc" has
  // trailing text, "0x10" is hex, "+5" has a sign and "--fps" lacks its value. "--synthetic" takes
  // no value, so a following "true" is a stray word and the "=false" form is rejected.
  const Case cases[] = {
      {{}, "subcommand"},
      {{"stream"}, "subcommand"},
      {{"capture", "--server", "u", "--channel", "c"}, "--token"},
      {{"capture", "--token", "t", "--channel", "c"}, "--whip-server"},
      {capture({"--width", "-5"}), "--width"},
      {capture({"--fps", "4294967296"}), "--fps"},
      {capture({"--bitrate", "12abc"}), "--bitrate"},
      {capture({"--height", "0x10"}), "--height"},
      {capture({"--exclude-pid", "+5"}), "--exclude-pid"},
      {capture({"--fps"}), "--fps"},
      {capture({"--synthetic", "true"}), "true"},
      {capture({"--synthetic=false"}), "synthetic"},
      {capture({"--colour", "x"}), "--colour"},
      {{"sources", "--all"}, "--all"},
      {{"probe", "now"}, "now"},
  };
  for (const auto &c : cases) {
    const auto p = parse(c.args);
    std::string joined;
    for (const auto &a : c.args) {
      joined += a + " ";
    }
    // The arguments are appended to each message so a failing case can be identified.
    ASSERT_TRUE(std::holds_alternative<cli::Exit>(p.command)) << joined;
    EXPECT_EQ(std::get<cli::Exit>(p.command).code, 2) << joined;
    EXPECT_EQ(p.out, "") << joined;
    EXPECT_NE(p.err.find(c.mentions), std::string::npos) << joined << "\n" << p.err;
  }
}

TEST(CommandLine, CaptureDefaultsAndVerbatimTexts) {
  auto p = parse({"capture", "--server", "https://s.example", "--token", "T", "--channel", "C"});
  ASSERT_TRUE(std::holds_alternative<cli::Capture>(p.command)) << p.err;
  const auto &c = std::get<cli::Capture>(p.command).config;
  EXPECT_EQ(c.whip_server, "https://s.example"); // the hidden alias fills the same field
  EXPECT_EQ(c.token, "T");
  EXPECT_EQ(c.channel, "C");
  EXPECT_EQ(c.ingest_path, "/whip");
  EXPECT_EQ(c.source, 0u);
  EXPECT_EQ(c.source_type, SourceType::Monitor);
  EXPECT_EQ(c.width, 0u);
  EXPECT_EQ(c.height, 0u);
  EXPECT_EQ(c.fps, 60u);
  EXPECT_EQ(c.bitrate, 5000000u);
  EXPECT_FALSE(c.synthetic);
  EXPECT_EQ(c.audio, AudioMode::Off);
  EXPECT_EQ(c.audio_option, "none");
  EXPECT_FALSE(c.exclude_pid.has_value());
  EXPECT_EQ(p.out + p.err, "");

  // "010" must read as ten, and 4294967295, the largest 32-bit value, is accepted where one more
  // is rejected above. An exclude-pid of 0 counts as present, which is distinct from the absent
  // default.
  p = parse(
      capture({"--ingest-path", "/api/capture/screen", "--source", "65539", "--source-type",
               "Window", "--width", "010", "--height", "4294967295", "--fps", "30", "--bitrate",
               "999", "--synthetic", "--audio", "SYSTEM", "--exclude-pid", "0"}));
  ASSERT_TRUE(std::holds_alternative<cli::Capture>(p.command)) << p.err;
  const auto &d = std::get<cli::Capture>(p.command).config;
  EXPECT_EQ(d.ingest_path, "/api/capture/screen");
  EXPECT_EQ(d.source, 65539u);
  EXPECT_EQ(d.source_type, SourceType::Window); // "window" in any letter case
  EXPECT_EQ(d.width, 10u);                      // decimal, never octal
  EXPECT_EQ(d.height, 4294967295u);
  EXPECT_EQ(d.fps, 30u);
  EXPECT_EQ(d.bitrate, 999u);
  EXPECT_TRUE(d.synthetic);
  EXPECT_EQ(d.audio, AudioMode::Off); // only exactly "system" turns audio on
  EXPECT_EQ(d.audio_option, "SYSTEM");
  ASSERT_TRUE(d.exclude_pid.has_value());
  EXPECT_EQ(*d.exclude_pid, 0u);
}

TEST(CommandLine, SourceIdIsUnsignedDecimalOrAbsent) {
  // Unlike --exclude-pid, a leading "+" is accepted here. The top of the 64-bit range is accepted
  // and one past it is not. Empty text, a lone sign, a minus sign and trailing spaces all give no
  // handle.
  const std::pair<const char *, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"+42", 42},
      {"65552", 65552},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseSourceHandle(text), expected);
    // The command line hands the same interpretation to the capture.
    auto p = parse(capture({"--source", text}));
    // An unreadable source id does not make the command fail: the capture is still parsed, with
    // the same empty result in its config.
    ASSERT_TRUE(std::holds_alternative<cli::Capture>(p.command)) << p.err;
    EXPECT_EQ(std::get<cli::Capture>(p.command).config.source, expected);
  }
}

TEST(CommandLine, SourceTypeAndAudioTexts) {
  // Only "window", in any letter case, selects Window; anything else, even "windows" or empty
  // text, falls back to Monitor.
  const std::pair<const char *, SourceType> types[] = {
      {"window", SourceType::Window},   {"WINDOW", SourceType::Window},
      {"Window", SourceType::Window},   {"monitor", SourceType::Monitor},
      {"windows", SourceType::Monitor}, {"", SourceType::Monitor},
  };
  for (const auto &[text, expected] : types) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseSourceType(text), expected);
  }
  // Audio matches only the exact lower-case "system", without trimming, so "System" and "system "
  // both leave it off.
  const std::pair<const char *, AudioMode> audio[] = {
      {"system", AudioMode::System}, {"System", AudioMode::Off},  {"none", AudioMode::Off},
      {"", AudioMode::Off},          {"system ", AudioMode::Off},
  };
  for (const auto &[text, expected] : audio) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseAudioMode(text), expected);
  }
}

TEST(CommandLine, HelpAndVersion) {
  // Help is a successful exit written to standard output, with standard error left empty.
  auto p = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<cli::Exit>(p.command));
  EXPECT_EQ(std::get<cli::Exit>(p.command).code, 0);
  EXPECT_EQ(p.err, "");
  for (const char *text : {"tirncap-daemon", "Start screen capture and stream via WHIP",
                           "List available capture sources as JSON",
                           "Probe whether a hardware H.264 encoder is available; print JSON and "
                           "exit"}) {
    EXPECT_NE(p.out.find(text), std::string::npos) << text;
  }

  p = parse({"capture", "-h"});
  EXPECT_EQ(std::get<cli::Exit>(p.command).code, 0);
  EXPECT_NE(p.out.find("--whip-server WHIP_SERVER"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("TirnSpace server URL"), std::string::npos);
  EXPECT_NE(p.out.find("--exclude-pid EXCLUDE_PID"), std::string::npos);
  // The --server alias is accepted, as the defaults test shows, but never listed in the help.
  EXPECT_EQ(p.out.find("--server"), std::string::npos) << "the alias stays out of the help";

  for (const char *flag : {"--version", "-V"}) {
    p = parse({flag});
    EXPECT_EQ(std::get<cli::Exit>(p.command).code, 0);
    EXPECT_EQ(p.out, "tirncap-daemon 1.0.0\n");
    EXPECT_EQ(p.err, "");
  }
  // Both subcommands parse with no options at all.
  EXPECT_TRUE(std::holds_alternative<cli::Sources>(parse({"sources"}).command));
  EXPECT_TRUE(std::holds_alternative<cli::Probe>(parse({"probe"}).command));
}

// --- the built program --------------------------------------------------------

const std::string kDaemon = TIRNCAP_DAEMON_PATH;

// The daemon with `env`'s changes to this environment, standard input at
// its end.
tirn::testing::RunResult runDaemon(const std::vector<std::string> &args, const Env &env = {}) {
  // Runs the built binary with standard input set to null, so a child that reads it gets end of
  // file straight away.
  tirn::testing::ChildOptions options{{kDaemon}, env, tirn::testing::ChildOptions::Input::Null};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return tirn::testing::run(std::move(options));
}
const std::filesystem::path kStandin = TIRNCAP_STANDIN_ROOT;

class Program : public ::testing::Test {
protected:
  // GStreamer with a registry of this test's own; `pluginPath` as given.
  Env gstEnv(const std::string &pluginPath, Env more = {}) {
    // Each call names a new registry file, so a plugin scan cached for one plugin path is never
    // reused with another.
    more["GST_PLUGIN_PATH"] = pluginPath;
    more["GST_REGISTRY"] = (mDir / ("registry-" + std::to_string(mRegistries++) + ".bin")).string();
    // emplace leaves any caller value in place; that is how ProbeWithoutAnyEncoderPlugin keeps its
    // "debug" log level.
    more.emplace("TIRNCAP_LOG", "");
    more.emplace("DISPLAY", "");
    return more;
  }

  // Declared before mDir, which is initialised from it, because members are initialised in
  // declaration order.
  const tirn::testing::TempDir mTemp{"tirncap-cli"};
  const std::filesystem::path mDir = mTemp.path();
  int mRegistries = 0;
};

// The built program must keep the parser's behaviour: exit code 2, nothing on standard output and
// a message on standard error.
TEST_F(Program, CommandLineErrorsLeaveStandardOutputEmpty) {
  for (const auto &args :
       std::vector<std::vector<std::string>>{{},
                                             {"capture", "--server", "u", "--channel", "c"},
                                             {"capture", "--synthetic", "true"}}) {
    const auto r = runDaemon(args);
    EXPECT_EQ(r.status, ExitStatus::exited(2));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  const auto version = runDaemon({"--version"});
  EXPECT_EQ(version.status, ExitStatus::exited(0));
  EXPECT_EQ(version.out, "tirncap-daemon 1.0.0\n");
}

TEST_F(Program, SourcesWithoutADisplayWarnsAndListsNothing) {
  // A failed display connection is only a warning: the command still exits 0 and prints an empty
  // list.
  auto r = runDaemon({"sources"}, Env({{"DISPLAY", ""}, {"TIRNCAP_LOG", ""}}));
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_NE(r.err.find("WARN  tirncap_daemon] [main] listSources failed: XOpenDisplay\n"),
            std::string::npos)
      << r.err;

  // The filter silences standard error; the records are unaffected.
  r = runDaemon({"sources"}, Env({{"DISPLAY", ""}, {"TIRNCAP_LOG", "off"}}));
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Program, ProbeAnswersForEachEncoderLandscape) {
  const std::string none =
      R"({"adapter":null,"adapters":[],"available":false,"codec":"h264","encoder":null,"event":"probe","hardware":false})"
      "\n";
  struct Case {
    std::vector<std::string> sets;
    std::string out;
    const char *logged; // a line standard error must hold ("" for none)
  };
  // Each case puts one set of plugins on the path: one that is selected, one rejected for not
  // being hardware, and one rejected because it cannot open the hardware.
  const Case cases[] = {
      {{"hw"},
       R"({"adapter":null,"adapters":[],"available":true,"codec":"h264","encoder":"nvd3d11h264enc","event":"probe","hardware":true})"
       "\n",
       "INFO  tirncap_daemon::pipeline::encoder] [encoder] Selected hardware H.264 encoder: "
       "nvd3d11h264enc"},
      {{"softmf"},
       none,
       "WARN  tirncap_daemon::pipeline::encoder] [encoder] mfh264enc is a software MFT (Klass "
       "lacks Hardware) — skipping to keep HW-only"},
      {{"noopen"},
       none,
       "[encoder] amfh264enc present but could not open hardware (READY failed/timed out) — "
       "skipping"},
  };
  for (const auto &c : cases) {
    std::string path;
    for (const auto &set : c.sets) {
      // Joins entries with ':' and no leading separator; for sets {"a","b"} this gives
      // root/a:root/b.
      path += (path.empty() ? "" : ":") + (kStandin / set).string();
    }
    const auto r = runDaemon({"probe"}, gstEnv(path));
    EXPECT_EQ(r.status, ExitStatus::exited(0)) << path;
    EXPECT_EQ(r.out, c.out) << path;
    EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
  }
}

TEST_F(Program, ProbeWithoutAnyEncoderPlugin) {
  // No system plugins at all: nothing can be a hardware encoder.
  std::filesystem::create_directory(mDir / "empty");
  const auto r =
      runDaemon({"probe"}, gstEnv("", {{"GST_PLUGIN_SYSTEM_PATH", (mDir / "empty").string()},
                                       {"TIRNCAP_LOG", "debug"}}));
  EXPECT_EQ(r.status, ExitStatus::exited(0));
  EXPECT_EQ(
      r.out,
      R"({"adapter":null,"adapters":[],"available":false,"codec":"h264","encoder":null,"event":"probe","hardware":false})"
      "\n");
  // Eight candidates looked up, then the verdict.
  std::size_t skipped = 0;
  // Moving one past each match start means no occurrence is counted twice. The expected 8 is one
  // skip line for each candidate encoder.
  for (std::size_t at = 0; (at = r.err.find("not registered, skipping", at)) != std::string::npos;
       ++at) {
    ++skipped;
  }
  EXPECT_EQ(skipped, 8u);
  EXPECT_NE(r.err.find("[encoder] No usable hardware H.264 encoder found"), std::string::npos);
}

} // namespace
