// A private X server (Xvfb) for the scope of a test, on a display number of
// its own choosing.
#pragma once

#include "tirn/testing/child_process.hpp"

#include <string>

namespace tirn::testing {

class Xvfb {
public:
  // Throws tirn::Error when the server does not come up.
  explicit Xvfb(const std::string &size = "1920x1080");
  // The DISPLAY value, e.g. ":5".
  const std::string &display() const { return mDisplay; }

private:
  ChildProcess mServer;
  std::string mDisplay;
};

} // namespace tirn::testing
