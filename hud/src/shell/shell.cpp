#include "shell/shell.hpp"

#include <tirn/error.hpp>

namespace tirnhud {

void throwShuttingDown() { throw tirn::Error("the app is shutting down"); }

} // namespace tirnhud
