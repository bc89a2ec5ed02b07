// tirnhud: the in-game overlay that tirnApp starts as a companion process.
#include "app/app.hpp"

#include <string>
#include <vector>

int main(int argc, char **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return tirnhud::runHud(args);
}
