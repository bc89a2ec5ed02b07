// tirnhud: the in-game overlay that tirnApp starts as a companion process.
#include "app/app.hpp"
#include "platform/process.hpp"

int main(int argc, char **argv) {
  return tirnhud::runHud(tirnhud::commandLineArgs(argc, argv));
}
