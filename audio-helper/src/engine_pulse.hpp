// Linux capture engine: records the default PulseAudio sink's monitor source
// through libpulse. Per-process capture does not exist there, so the whole
// system's audio is captured and the target is reported as not honoured.
#pragma once

#include "helper_platform.hpp"

#include <memory>

namespace tirn::audio {

std::unique_ptr<CaptureEngine> makePulseEngine();

} // namespace tirn::audio
