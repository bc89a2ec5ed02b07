// tirnhud: the in-game overlay that tirnApp starts as a companion process.
#include "app/app.hpp"
#include "platform/process.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char **argv) {
#if defined(__GLIBC__)
  // Each of the host's threads would get a malloc arena of its own; their
  // allocations are few and small, and two arenas keep some MiB off.
  mallopt(M_ARENA_MAX, 2);
#endif
  return tirnhud::runHud(tirnhud::commandLineArgs(argc, argv));
}
