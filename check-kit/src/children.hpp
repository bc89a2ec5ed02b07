// The kit's child processes: tirn-check.exe started again with
// "--child ROLE ...". They end when their standard input closes (the kit
// holds the other end) or after kChildLifetime, whichever is first.
//   idle        a process to point tirn-viewer-boost at
//   tone HZ     plays a sine of HZ hertz and owns a window titled
//               "tirn-check tone HZ"; its first line on standard output is
//               "hwnd N" (N decimal) once the tone plays, or "error TEXT"
#pragma once

#include <tirn/testing/child_process.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tirn::check {

constexpr std::chrono::seconds kChildLifetime{150};

// Runs the role named by argv[2]; answers the process's exit code.
int runChild(int argc, wchar_t **argv);

struct Context;
struct CheckResult;

// A running tone child: its process, its window's handle (decimal), or
// why it does not play.
struct ToneChild {
  std::unique_ptr<tirn::testing::ChildProcess> process;
  std::string hwnd;
  std::string error;
};

// Starts the kit's "tone HZ" child and waits (within the run's budget)
// until it plays or says why not.
ToneChild startTone(const Context &context, int hz);

// The two tones the per-process audio checks play side by side: 440 Hz (the
// process a share takes) and 880 Hz (the one it must leave out).
struct TonePair {
  ToneChild low;
  ToneChild high;
};

// Starts both; when either cannot play, marks `result` unavailable with the
// reason and answers nullopt.
std::optional<TonePair> startTonePair(const Context &context, CheckResult &result);

} // namespace tirn::check
