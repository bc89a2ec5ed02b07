#include "tirn/testing/xvfb.hpp"

#include <tirn/error.hpp>

namespace tirn::testing {

namespace {
using namespace std::chrono_literals;
constexpr auto kStartLimit = 20s;
} // namespace

// -displayfd: the server picks a free display and writes its number once it
// accepts connections.
Xvfb::Xvfb(const std::string &size)
    : mServer({"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp",
               "+extension", "RANDR", "+extension", "Composite"}) {
  if (!mServer.pump(kStartLimit, [this] { return mServer.out().find('\n') != std::string::npos; }))
    throw Error("Xvfb did not start", splitLines(mServer.err()));
  mDisplay = ":" + mServer.out().substr(0, mServer.out().find('\n'));
}

} // namespace tirn::testing
