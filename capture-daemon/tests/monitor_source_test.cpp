// Finding the monitor source through pactl: against a real PulseAudio server
// started by the test, and with small fake `pactl` programs on PATH for the
// answers a real server does not give.
#include "audio/monitor_source.hpp"
#include "daemon_log.hpp"
#include <tirn/testing/pulse_server.hpp>
#include <tirn/testing/temp_dir.hpp>

#include <tirn/error.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tirn::testing::PulseServer;
using tirncap::audio::discoverMonitorSource;
using tirncap::testing::DaemonLog;

namespace {

// Every failing case expects this single message, whether pactl is missing, fails, is killed, or
// the source list holds no monitor; only the WARN log lines tell these causes apart.
const std::string kNoMonitor =
    "No monitor device found. Ensure PulseAudio or PipeWire (with PA compat) is running.";

// Sets an environment variable for one scope.
class ScopedEnv {
public:
  // Saves the previous value before overwriting it, so the destructor can restore it. A variable
  // that was unset is recorded as an empty optional, not an empty string, so it is unset again
  // afterwards instead of being left as "".
  ScopedEnv(const char *name, const std::string &value) : mName(name) {
    if (const char *old = std::getenv(name)) {
      mOld = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (mOld) {
      ::setenv(mName, mOld->c_str(), 1);
    } else {
      ::unsetenv(mName);
    }
  }

private:
  // Holds the caller's pointer rather than a copy, so the name must outlive the object; string
  // literals such as "PATH" do.
  const char *mName;
  std::optional<std::string> mOld;
};

// Keeps, in their original order, only the messages that contain "[audio]", so the assertions
// ignore log lines from other parts of the daemon.
std::vector<std::string> audioMessages(const DaemonLog &log) {
  std::vector<std::string> out;
  for (const auto &message : log.messages()) {
    if (message.find("[audio]") != std::string::npos) {
      out.push_back(message);
    }
  }
  return out;
}

// The server's client variables are exported to this process, so the pactl that discovery runs
// reaches it; the expected result is the default sink's name plus ".monitor".
TEST(MonitorSource, ComesFromTheRealServersDefaultSink) {
  PulseServer server({.exportToProcess = true});
  DaemonLog log("info");
  EXPECT_EQ(discoverMonitorSource(), server.sink() + ".monitor");

  // Follows the server's choice of default sink.
  ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=tirn_second"}));
  // Switching the default to a newly loaded null sink shows that discovery asks the server again
  // on each call instead of reusing the first answer.
  ASSERT_TRUE(server.pactl({"set-default-sink", "tirn_second"}));
  EXPECT_EQ(discoverMonitorSource(), "tirn_second.monitor");
  // Both discoveries succeed on the first pactl query, so each one logs exactly one INFO line and
  // no warnings.
  EXPECT_EQ(audioMessages(log),
            (std::vector<std::string>{
                "INFO [audio] Monitor device discovered via pactl: " + server.sink() + ".monitor",
                "INFO [audio] Monitor device discovered via pactl: tirn_second.monitor"}));
}

// What one `pactl` invocation prints and how it ends.
struct Answer {
  std::string out;
  std::string err;
  int exitCode = 0;
  // When killed is set, scriptBranch emits a kill instead of an exit, and exitCode is ignored.
  bool killed = false;
};

// Shell-safe printf format for arbitrary bytes.
std::string printfLiteral(const std::string &bytes) {
  // Turns each byte into a three-digit octal escape inside single quotes: 0xff becomes \377 and a
  // newline becomes \012. The shell passes the quoted text through unchanged and printf decodes
  // it, so invalid UTF-8, tabs and CR bytes reach discovery exactly as written.
  std::string text = "'";
  // Iterating as unsigned char makes bytes above 0x7f format as 200 to 377 instead of negative
  // numbers; each escape needs four characters plus the terminator, which fits in 8.
  for (unsigned char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
    text += escaped;
  }
  return text + "'";
}

std::string scriptBranch(const char *pattern, const Answer &answer) {
  std::string text = std::string("  \"") + pattern + "\")\n";
  text += "    printf " + printfLiteral(answer.out) + "\n";
  text += "    printf " + printfLiteral(answer.err) + " >&2\n";
  // Inside the script, $$ is the shell's own process id, so the fake pactl dies by SIGKILL, which
  // discovery reports as signal 9.
  text += answer.killed ? "    kill -9 $$\n" : "    exit " + std::to_string(answer.exitCode) + "\n";
  return text + "    ;;\n";
}

// A fake `pactl` in a private folder that answers the two commands and
// records every argument list it was given.
class FakePactl {
public:
  // The script's first action appends "$#:$*" (argument count, a colon, then the arguments joined
  // by spaces) to the calls file, so even unexpected invocations are recorded. Any unmatched
  // argument string exits 99 with a message on stderr.
  FakePactl(const Answer &defaultSink, const Answer &sourceList) {
    std::ofstream script(mDir / "pactl");
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$#:$*\" >> '" << (mDir / "calls").string() << "'\n"
           << "case \"$*\" in\n"
           << scriptBranch("get-default-sink", defaultSink)
           << scriptBranch("list short sources", sourceList)
           << "  *) echo \"unexpected arguments: $*\" >&2; exit 99 ;;\n"
           << "esac\n";
    // Closing first flushes the script to disk before it is made executable.
    script.close();
    // owner_all sets the owner's execute bit, without which a PATH lookup would skip the file.
    fs::permissions(mDir / "pactl", fs::perms::owner_all);
  }

  const fs::path &dir() const { return mDir; }
  // If pactl never ran, the calls file does not exist, the stream fails to open and the result is
  // an empty list.
  std::vector<std::string> calls() const {
    std::ifstream in(mDir / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

private:
  // mDir is initialised from mTemp, so mTemp has to stay declared before it.
  tirn::testing::TempDir mTemp{"tirn-fake-pactl"};
  fs::path mDir = mTemp.path();
};

// Expected call lines in "$#:$*" form: get-default-sink is one argument and "list short sources"
// is three.
const std::string kGetSink = "1:get-default-sink";
const std::string kList = "3:list short sources";

struct Case {
  const char *name;
  Answer defaultSink;
  Answer sourceList;
  std::string expected;              // the device, or the error's message
  bool fails;                        // expected is an error
  std::vector<std::string> messages; // the "[audio]" log lines, in order
  std::vector<std::string> calls;    // argument lists pactl received
};

// A non-blank sink name is used at once and the source list is never queried. Blank output, a
// nonzero status, a kill or non-UTF-8 output falls back to the source list. There the first line
// whose second tab-separated field ends in ".monitor" wins, lines with fewer fields are skipped, a
// trailing CR is dropped, and invalid bytes become U+FFFD instead of causing a failure.
const std::vector<Case> kCases = {
    {"sink name and newline",
     {"alsa_output.pci-0000_00_1f.3.analog-stereo\n"},
     {},
     "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor",
     false,
     {"INFO [audio] Monitor device discovered via pactl: "
      "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor"},
     {kGetSink}},
    {"white space only falls back to the source list",
     {" \t\n\n"},
     {"0\tsink_a\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tIDLE\n"
      "1\tsink_a.monitor\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tIDLE\n"},
     "sink_a.monitor",
     false,
     {"WARN [audio] pactl discovery failed: pactl returned empty sink name, trying fallbacks...",
      "INFO [audio] Monitor device discovered via source list: sink_a.monitor"},
     {kGetSink, kList}},
    {"failure exit status, no fallback either",
     {"", "Connection failure: Connection refused\n", 1},
     {"", "Connection failure: Connection refused\n", 1},
     kNoMonitor,
     true,
     {"WARN [audio] pactl discovery failed: pactl exited with exit status: 1: Connection "
      "failure: Connection refused, trying fallbacks..."},
     {kGetSink, kList}},
    {"killed by a signal",
     {"", "", 0, true},
     {"0\tmic\tm\n"},
     kNoMonitor,
     true,
     {"WARN [audio] pactl discovery failed: pactl exited with signal: 9 (SIGKILL): , trying "
      "fallbacks..."},
     {kGetSink, kList}},
    {"invalid UTF-8, source list with CR LF",
     {"\xff\xfesink\n"},
     {"5\tbroken.monitor\tmodule-null-sink.c\r\n"},
     "broken.monitor",
     false,
     {"WARN [audio] pactl discovery failed: Invalid UTF-8 from pactl: invalid utf-8 sequence at "
      "byte 0, trying fallbacks...",
      "INFO [audio] Monitor device discovered via source list: broken.monitor"},
     {kGetSink, kList}},
    {"odd source list lines are skipped",
     {"", "", 2},
     {"one-field-only\n\n2\tnot-a-monitor\tx\n3\tx.monitor\textra\tfields\n4\ty.monitor\n"},
     "x.monitor",
     false,
     {"WARN [audio] pactl discovery failed: pactl exited with exit status: 2: , trying "
      "fallbacks...",
      "INFO [audio] Monitor device discovered via source list: x.monitor"},
     {kGetSink, kList}},
    {"source list decoded leniently",
     {"", "", 1},
     {"7\tsp\xffk.monitor\n"},
     "sp\xef\xbf\xbdk.monitor",
     false,
     {"WARN [audio] pactl discovery failed: pactl exited with exit status: 1: , trying "
      "fallbacks...",
      "INFO [audio] Monitor device discovered via source list: sp\xef\xbf\xbdk.monitor"},
     {kGetSink, kList}},
    {"no monitor in the source list",
     {"   "},
     {"0\tmic\tmodule-alsa-card.c\n"},
     kNoMonitor,
     true,
     {"WARN [audio] pactl discovery failed: pactl returned empty sink name, trying fallbacks..."},
     {kGetSink, kList}},
};

TEST(MonitorSource, AnswersOfPactlTable) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    FakePactl pactl(c.defaultSink, c.sourceList);
    // The fake's folder comes first on PATH, so its pactl shadows any installed one while the
    // standard directories stay searchable.
    ScopedEnv path("PATH", pactl.dir().string() + ":/usr/bin:/bin");
    DaemonLog log("info");
    if (c.fails) {
      try {
        discoverMonitorSource();
        // Reached only if no exception was thrown; an exception of another type would escape the
        // loop and fail the test.
        ADD_FAILURE() << "no error";
      } catch (const tirn::Error &e) {
        EXPECT_EQ(e.message(), c.expected);
      }
    } else {
      EXPECT_EQ(discoverMonitorSource(), c.expected);
    }
    // Log lines and calls are checked even when discovery throws, so the error paths must also log
    // the warning and attempt the fallback.
    EXPECT_EQ(audioMessages(log), c.messages);
    EXPECT_EQ(pactl.calls(), c.calls);
  }
}

TEST(MonitorSource, MissingPactlIsReportedAsNotInstalled) {
  const tirn::testing::TempDir empty("tirn-empty-path");
  // With an empty folder as the whole PATH, no pactl can be found. The warning carries the spawn
  // error text, while the thrown message stays the generic one.
  ScopedEnv path("PATH", empty.path().string());
  DaemonLog log("info");
  try {
    discoverMonitorSource();
    ADD_FAILURE() << "no error";
  } catch (const tirn::Error &e) {
    EXPECT_EQ(e.message(), kNoMonitor);
  }
  EXPECT_EQ(audioMessages(log),
            (std::vector<std::string>{
                "WARN [audio] pactl discovery failed: Failed to run `pactl get-default-sink` — is "
                "pulseaudio-utils installed?: No such file or directory, trying fallbacks..."}));
}

} // namespace
