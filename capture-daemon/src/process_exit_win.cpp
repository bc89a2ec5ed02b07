// Windows: the process terminates itself. The C runtime's _Exit is
// ExitProcess, which first cuts off every other thread wherever it stands
// (inside a lock, half way through OpenSSL's key generation or an audio
// buffer) and then runs every DLL's process-detach code on what those
// threads left behind; critical sections no longer wait at that point, so
// the detach code meets half-updated state. Under Wine the threads are cut
// off asynchronously, so detach code can even run beside them, and the Unix
// side's exit handlers then run beside Wine's own audio threads; the
// process could die by a signal after its last record, its exit code lost.
// TerminateProcess runs no detach code and no exit handler. Nothing is lost
// by that: records and log lines leave in unbuffered writes, and the
// daemon keeps no files.
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "process_exit.hpp"

namespace tirncap {

void endProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Not reached: terminating the own process ends the calling thread too.
  std::_Exit(code);
}

} // namespace tirncap
