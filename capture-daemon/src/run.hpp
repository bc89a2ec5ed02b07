// The capture run: everything the `capture` subcommand does after parsing.
#pragma once

#include "config.hpp"

namespace tirncap {

// Runs one capture to its end on the calling (main) thread and ends the
// process (endProcess): exit code 0 after any started capture, 1 when an
// error ended it before a normal stop.
[[noreturn]] void runCapture(const CaptureConfig &config);

} // namespace tirncap
