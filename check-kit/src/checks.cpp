/*
 * Derives how much time a check may still spend, makes bearer tokens, and lists the checks; the
 * runner takes `allChecks()` in its order and hands each check's `run` a `Context` whose
 * `budget()` caps every wait by the whole run's deadline.
 */
#include "check.hpp"

#include <algorithm>
#include <random>
#include <sstream>

namespace tirn::check {

// Clamped to the range from zero to `cap`: with the deadline 3 s away and a cap of 10 s this
// answers 3000 ms, and once the deadline has passed it answers 0 rather than a negative wait.
std::chrono::milliseconds Context::budget(std::chrono::milliseconds cap) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), cap);
}

// Four draws from the device, each written in hex one after another, joined into one string.
std::string randomToken() {
  std::random_device random;
  std::ostringstream out;
  for (int i = 0; i < 4; ++i)
    out << std::hex << random();
  return out.str();
}

// The order here is the order of the report; the elevated boost is listed like the others, and
// `Context::elevatedBoost` is what gates it.
std::vector<Check> allChecks() {
  return {
      {"probe", "tirncap-daemon probe: display adapters and the hardware H.264 encoder", runProbe},
      {"sources", "tirncap-daemon sources: monitors and the kit's test window", runSources},
      {"window-capture",
       "tirncap-daemon capture of the kit's window to the kit's WHIP receiver, decoded",
       runWindowCapture},
      {"monitor-capture",
       "tirncap-daemon capture of a monitor to the kit's WHIP receiver: pictures and latency",
       runMonitorCapture},
      {"capture-audio",
       "tirncap-daemon audio: a window's process included, another process excluded (Opus)",
       runCaptureAudio},
      {"viewer-boost", "tirn-viewer-boost boost / unboost on a kit process (no elevation)",
       runViewerBoost},
      {"viewer-boost-elevated",
       "tirn-viewer-boost boost with elevation (asks for administrator rights; opt-in)",
       runViewerBoostElevated},
      {"audio-helper", "tirn-audio-helper: one process's audio (440 Hz in, 880 Hz out)",
       runAudioHelper},
      {"hud", "tirnhud.exe over a kit window, fed by the kit's stand-in for tirnApp", runHud},
  };
}

} // namespace tirn::check
