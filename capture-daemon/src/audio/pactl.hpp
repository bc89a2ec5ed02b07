// Running `pactl` for the monitor discovery: directly (no shell), with fixed
// arguments, found on PATH, standard input empty, the environment inherited
// (PULSE_SERVER and the like). One way per platform.
#pragma once

#include <initializer_list>
#include <string>

namespace tirncap::audio {

struct PactlRun {
  bool ok = false;    // ran and exited with status 0
  std::string status; // how it ended, for an error text
  std::string out;
  std::string err;
};

// Runs `pactl args...` to its end, collecting both outputs. Throws
// tirn::Error with the system's reason when it cannot be started.
PactlRun runPactl(std::initializer_list<const char *> args);

} // namespace tirncap::audio
