/*
 * Starts a PulseAudio test server through a script and stops it when the object ends. The script
 * prints KEY=VALUE lines and then "ready". The constructor pumps its output until ready, keeps
 * those pairs as the environment for pactl runs, and can export them into this process. The
 * destructor removes what it exported, closes the script's input and waits for the script to end.
 */
#include "tirn/testing/pulse_server.hpp"

#include <tirn/error.hpp>

#include <cstdlib>
#include <sstream>

namespace tirn::testing {

namespace {
using namespace std::chrono_literals;
// The script stops the server and removes its folder within this time.
constexpr auto kStopLimit = 10s;
constexpr auto kPactlLimit = 20s;
} // namespace

PulseServer::PulseServer(PulseServerOptions options)
    : mScript(ChildOptions{{TIRN_PULSE_SERVER_SCRIPT, "serve"}, options.env}) {
  // KEY=VALUE lines, then "ready"; an early end of output means the script
  // gave up.
  auto ready = [this] {
    const std::string &out = mScript.out();
    // "ready" must be a whole line, either at the very start or after a newline, so a key or value
    // containing the word does not count.
    return out.rfind("ready\n", 0) == 0 || out.find("\nready\n") != std::string::npos;
  };
  if (!mScript.pump(options.startLimit, ready)) {
    // A script that is still running is killed, so that a status can be reported in the error.
    const ExitStatus status = mScript.poll().value_or(mScript.kill());
    std::vector<std::string> causes{"the start script ended with " +
                                    (std::ostringstream() << status).str()};
    for (const std::string &line : splitLines(mScript.err()))
      causes.push_back(line);
    throw Error("the PulseAudio test server did not start", causes);
  }
  for (const std::string &line : splitLines(mScript.out()))
    if (const auto eq = line.find('='); eq != std::string::npos)
      mEnv[line.substr(0, eq)] = line.substr(eq + 1);
  // operator[] inserts an empty sink name when the script printed no PULSE_SINK line.
  mSink = mEnv["PULSE_SINK"];
  if (options.exportToProcess) {
    for (const auto &[key, value] : mEnv)
      ::setenv(key.c_str(), value.c_str(), 1);
    mExported = true;
  }
}

PulseServer::~PulseServer() {
  if (mExported)
    for (const auto &[key, value] : mEnv)
      ::unsetenv(key.c_str());
  mScript.closeInput();
  // wait kills the script if it has not ended within kStopLimit after its input closed.
  mScript.wait(kStopLimit);
}

bool PulseServer::pactl(const std::vector<std::string> &args) const {
  ChildOptions options{{"pactl"}, mEnv, ChildOptions::Input::Null};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // Only exit code 0 counts as success; a timeout or any other status gives false.
  return run(std::move(options), kPactlLimit).status == ExitStatus::exited(0);
}

bool PulseServer::running() {
  return !mScript.poll().has_value();
}

} // namespace tirn::testing
