// The Opus audio branch of a capture: a loopback capture of what the computer
// plays, converted, resampled, encoded to low-delay Opus, packetised as RTP
// payload type 111 and linked into the capture's webrtcbin, which then offers
// it as a media section after the video.
//
//   audio-src → audio-convert → audio-resample → opus-enc → opus-pay → webrtcbin
//
// The source, in this order:
//   - wasapi2src, where GStreamer has it (it can include or exclude one
//     process tree);
//   - our own process-loopback source (loopbacksrc.hpp, Windows) when one
//     process tree is to be included or left out: a window share's owner, or
//     the excluded process. It is opened once during the build; where
//     process loopback is not available (Windows before 10 build 20348,
//     Wine) the branch fails and the capture goes on without audio: the
//     whole system's audio would carry more than was asked (other programs,
//     or the call's own voices);
//   - wasapisrc's whole-system loopback;
//   - pulsesrc on the monitor of the default PulseAudio/PipeWire output.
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
  // A new process-loopback source (floating reference) carrying wasapi2src's
  // loopback properties, or null when it cannot be created; empty where the
  // platform has none (processLoopbackSource()).
  std::function<GstElement *(const char *name)> makeProcessLoopback;

  static AudioSystem system();
};

// This platform's process-loopback source: TirnCapLoopbackSrc on Windows;
// empty elsewhere (no per-process capture exists on Linux).
// One implementation per platform: process_loopback_win.cpp,
// process_loopback_posix.cpp.
std::function<GstElement *(const char *name)> processLoopbackSource();

// The name the log gives our process-loopback source.
inline constexpr const char *kProcessLoopbackName = "TirnCapLoopbackSrc";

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
