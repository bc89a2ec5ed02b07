// The Opus audio branch of a capture: a loopback capture of what the computer
// plays, converted, resampled, encoded to low-delay Opus, packetised as RTP
// payload type 111 and linked into the capture's webrtcbin, which then offers
// it as a media section after the video.
//
//   audio-src → audio-convert → audio-resample → opus-enc → opus-pay → webrtcbin
//
// The source is wasapi2src, else wasapisrc (Windows, loopback; wasapi2src
// can include or exclude one process tree), else pulsesrc on the monitor of
// the default PulseAudio/PipeWire output.
//
// Threading: call during the pipeline build, on the build's thread; it may
// block while `pactl` runs. The elements then run on their own streaming
// threads.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tirncap::audio {

// How the branch reaches the system. system() gives the real thing; tests
// replace single hooks (the Windows-only elements do not exist elsewhere).
struct AudioSystem {
  // Whether the GStreamer registry has an element factory of this name.
  std::function<bool(const char *factory)> hasFactory;
  // A new element (floating reference) or null when it cannot be created.
  std::function<GstElement *(const char *factory, const char *name)> makeElement;
  // The owning process of an existing window (see window_process.hpp).
  std::function<std::optional<std::uint32_t>(std::uint64_t handle)> windowProcessId;
  // The PulseAudio monitor source (see monitor_source.hpp); throws tirn::Error.
  std::function<std::string()> discoverMonitor;

  static AudioSystem system();
};

// Adds and links the five audio elements to `pipeline` and links the last
// one to a new "sink_%u" request pad of `webrtcbin` (a child of `pipeline`).
// `windowHandle` is the capture source as a number (nothing when it is not
// one); `excludePid` is a process tree to leave out of whole-system audio.
//
// On success the elements are in the pipeline, linked, in the pipeline's
// state. On failure throws tirn::Error (message first, then its causes) and
// the pipeline holds none of the five elements and no pad requested here.
// Borrows `pipeline` and `webrtcbin`; takes no reference beyond the call.
void buildAudioBranch(GstElement *pipeline, GstElement *webrtcbin,
                      std::optional<std::uint64_t> windowHandle, bool isWindowCapture,
                      std::optional<std::uint32_t> excludePid,
                      const AudioSystem &system = AudioSystem::system());

} // namespace tirncap::audio
