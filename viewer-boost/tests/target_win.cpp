// A process for the viewer boost to act on: with "exit" it ends at once,
// otherwise it idles for at most a minute (the test ends it sooner).
#include <windows.h>

#include <cstring>

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "exit") == 0)
    return 0;
  Sleep(60000);
  return 0;
}
