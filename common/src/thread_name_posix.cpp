#include <tirn/thread_name.hpp>

#include <cstring>
#include <pthread.h>

namespace tirn {

void nameThisThread(const char *name) noexcept {
  char cut[16] = {}; // the kernel's limit, terminator included
  std::strncpy(cut, name, sizeof cut - 1);
  pthread_setname_np(pthread_self(), cut);
}

} // namespace tirn
