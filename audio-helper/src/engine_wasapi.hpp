// Windows capture engine: WASAPI process-loopback capture through
// ActivateAudioInterfaceAsync on the virtual device "VAD\Process_Loopback",
// event-driven, with COM in the multithreaded apartment.
#pragma once

#include "helper_platform.hpp"

#include <memory>

namespace tirn::audio {

std::unique_ptr<CaptureEngine> makeWasapiEngine();

} // namespace tirn::audio
