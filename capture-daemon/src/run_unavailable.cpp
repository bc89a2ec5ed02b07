// Linked only into builds without the capture run, so the daemon still
// answers `sources` and `probe` and says plainly what it cannot do.
#include "run.hpp"

#include <cstdio>

#include "tirn/error.hpp"

namespace tirncap {

int runCapture(const CaptureConfig &) {
  const auto report = tirn::Error("capture is not available in this build").report();
  std::fputs(report.c_str(), stderr);
  return 1;
}

} // namespace tirncap
