/*
 * Defines the thrower that runOnUi uses when the UI loop no longer runs tasks, raising
 * ShuttingDown.
 */
#include "shell/shell.hpp"

#include <tirn/error.hpp>

namespace tirnhud {

void throwShuttingDown() {
  throw ShuttingDown();
}

} // namespace tirnhud
