// Windows: per-process audio through our own process-loopback source.
#include "audio/audio_branch.hpp"
#include "audio/loopbacksrc.hpp"

namespace tirncap::audio {

std::function<GstElement *(const char *name)> processLoopbackSource() {
  return [](const char *name) { return loopbacksrc::create(name); };
}

} // namespace tirncap::audio
