// The check kit's WHIP receiver: the ingest end of a share, on 127.0.0.1,
// built on the GStreamer stack the daemon ships. A POST of an SDP offer to
// {prefix}/{channel} with the bearer token gets a `webrtcbin` that answers
// it (candidates gathered into the answer, no trickle), a 201 with the
// answer and a Location; DELETE of that location ends the session. The
// video is depayloaded, parsed and decoded with the stack's H.264 decoder
// into RGB pictures; the audio is Opus decoded to 48 kHz stereo float PCM.
// One session at a time: a new offer replaces the session before it.
#pragma once

#include "png.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tirn::check {

// What decodes H.264 here: the first candidate the registry has and that
// opens, or none with the reason.
struct DecoderChoice {
  std::string factory; // empty: none
  std::string problem; // why none, naming each candidate's fate
};

// Candidates in order: the Windows stack's (Direct3D 11 video decoding,
// NVIDIA, Intel Quick Sync), then software decoders where the platform's
// GStreamer has them (libav's, OpenH264).
const std::vector<std::string> &decoderCandidates();
DecoderChoice chooseDecoder(const std::vector<std::string> &candidates = decoderCandidates());

// Monotonic milliseconds, the same clock in every process of the machine
// (steady_clock: CLOCK_MONOTONIC, QueryPerformanceCounter on Windows).
std::int64_t monotonicMs();

struct ReceiverStats {
  bool session = false;          // an offer was answered and not deleted
  std::int64_t answeredAt = 0;   // monotonicMs of the last answer
  std::int64_t answerMs = 0;     // the offer's arrival to its answer (ICE gathering)
  std::uint64_t videoFrames = 0; // H.264 access units received (parsed)
  std::uint64_t decodedFrames = 0;
  int streamWidth = 0; // from the stream's own headers
  int streamHeight = 0;
  int width = 0; // of the last decoded picture
  int height = 0;
  std::int64_t firstFrameAt = 0; // monotonicMs of the first access unit, 0 before
  std::int64_t firstDecodedAt = 0;
  std::int64_t lastDecodedAt = 0;
  double decodedRate = 0;         // pictures a second over the last two seconds
  std::uint64_t audioSamples = 0; // frames of 48 kHz stereo decoded in all
  std::int64_t watchSeenAt = 0;   // when the watched colour first showed, 0 before
  std::string mediaError;         // the first error the media pipeline reported
};

class WhipReceiver {
public:
  struct Options {
    std::string token;
    std::string prefix = "/whip";
    std::uint16_t port = 0; // 0 picks a free one
    std::chrono::milliseconds iceWait{5000};
    // Empty: the first candidate that runs; "none": no decoding (the
    // stream is still received, parsed and counted); else that factory.
    std::string decoder;
  };

  // gst_init must have run. Throws tirn::Error when it cannot listen.
  explicit WhipReceiver(Options options);
  ~WhipReceiver();
  WhipReceiver(const WhipReceiver &) = delete;
  WhipReceiver &operator=(const WhipReceiver &) = delete;

  std::uint16_t port() const;
  std::string endpoint() const; // http://127.0.0.1:{port}{prefix}
  const DecoderChoice &decoder() const;

  ReceiverStats stats() const;
  // The last decoded picture (RGB), none before the first.
  std::optional<Image> picture() const;
  // Watches the point (x, y) of the decoded pictures for a colour within
  // `margin` per channel of `rgb`; stats().watchSeenAt tells when it showed.
  void watch(int x, int y, std::uint32_t rgb, int margin);
  // Decoded PCM (interleaved stereo float, 48 kHz) since the last clear.
  std::vector<float> audio() const;
  void clearAudio();

  static constexpr int kAudioRate = 48000;
  static constexpr int kAudioChannels = 2;

  struct Impl;

private:
  std::unique_ptr<Impl> mImpl;
};

} // namespace tirn::check
