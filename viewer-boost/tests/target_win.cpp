// A process for the viewer boost to act on: "exit [code]" ends at once with
// that code, anything else idles for at most a minute (the tests end it
// sooner).
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "exit") == 0)
    return argc > 2 ? std::atoi(argv[2]) : 0;
  Sleep(60000);
  return 0;
}
