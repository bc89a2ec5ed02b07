// Test helper: a private PulseAudio server for the scope of one test, started
// through tests/tools/pulse-server.sh and owned by this process (the server
// stops when the helper is destroyed, or when the test process dies). The
// client variables it prints (PULSE_SERVER, ...) are exported to this
// process, so `pactl` and pulsesrc reach the server.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tirncap::testing {

class PulseServer {
public:
  // Throws std::runtime_error when the server does not come up within 15 s.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer &) = delete;
  PulseServer &operator=(const PulseServer &) = delete;

  // The default sink's name (a null sink).
  const std::string &sink() const { return mSink; }
  // Runs `pactl` with `args` against the server; true on exit status 0.
  bool pactl(const std::vector<std::string> &args) const;

private:
  int mPid = -1;
  int mStdin = -1; // write end; closing it stops the server
  std::vector<std::pair<std::string, std::string>> mEnv;
  std::string mSink;
};

} // namespace tirncap::testing
