// A private PulseAudio server for the scope of a test: its own runtime
// folder, no system or user configuration, one null sink as the default
// sink. Started through tests/tools/pulse-server.sh, which stops the server
// and removes its folder when this object closes the script's input (or
// when the test process dies).
#pragma once

#include "tirn/testing/child_process.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tirn::testing {

struct PulseServerOptions {
  // Changes to the environment the server starts with.
  std::map<std::string, std::string> env;
  // Starting a server on a loaded machine can take a while.
  std::chrono::milliseconds startLimit = std::chrono::seconds(30);
  // Also set the client variables in this process (for libraries that read
  // them, such as pulsesrc), and remove them again at the end.
  bool exportToProcess = false;
};

class PulseServer {
public:
  // Throws tirn::Error, with the script's report, when the server does not
  // come up: it failed, it crashed, or `startLimit` passed.
  explicit PulseServer(PulseServerOptions options = {});
  ~PulseServer();
  PulseServer(const PulseServer &) = delete;
  PulseServer &operator=(const PulseServer &) = delete;

  // The variables a client needs (PULSE_SERVER, PULSE_SINK, ...).
  const std::map<std::string, std::string> &clientEnv() const { return mEnv; }
  // The default sink's name; "{sink}.monitor" is its monitor source.
  const std::string &sink() const { return mSink; }
  // Runs `pactl` with `args` against the server; true on exit status 0.
  bool pactl(const std::vector<std::string> &args) const;
  // Whether the server still runs (the script ends with it).
  bool running();
  // What the script reported on standard error.
  const std::string &report() const { return mScript.err(); }

private:
  ChildProcess mScript;
  std::map<std::string, std::string> mEnv;
  std::string mSink;
  bool mExported = false;
};

} // namespace tirn::testing
