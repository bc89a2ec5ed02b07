// POSIX: _Exit runs no atexit handlers or static destructors, so nothing
// tears down state the still running threads use.
#include <cstdio>
#include <cstdlib>

#include "process_exit.hpp"

namespace tirncap {

void endProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

} // namespace tirncap
