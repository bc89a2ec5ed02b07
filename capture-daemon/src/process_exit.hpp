// How the daemon's process ends once everything it has to say is written.
//
// Threading: callable from any thread; never returns.
#pragma once

namespace tirncap {

// Ends the process with `code` at once: standard output and error are
// flushed, then the process ends without running exit handlers or, on
// Windows, any DLL's detach code. Threads nobody waits for may still run at
// that point (GStreamer's streaming and pool threads, an audio source, the
// certificate warm-up): clean-up code run beside them, or after they were
// cut off half way through, could crash or hang the exit and so lose the
// exit code after the last record had been written.
[[noreturn]] void endProcess(int code);

} // namespace tirncap
