// Linux: no per-process capture exists; pulsesrc captures the whole system.
#include "audio/audio_branch.hpp"

namespace tirncap::audio {

std::function<GstElement *(const char *name)> processLoopbackSource() {
  return {};
}

} // namespace tirncap::audio
