// The media the offer describes, fixed when the pipeline is built rather
// than read from whatever caps the payloaders happen to have when webrtcbin
// writes the offer: a slow encoder must not change what the ingest sees.
//
// Threading: called by the pipeline build, before the pipeline plays.
#pragma once

#include <optional>
#include <string>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

namespace tirncap {

// Constrained-baseline H.264 as the encoder is asked for it, in
// non-interleaved packets (mode 1, which the payloader sends); the level
// is the common 3.1, and asymmetry lets either side send its own level.
inline constexpr const char *kVideoMedia =
    "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96,"
    "packetization-mode=(string)1,profile-level-id=(string)42e01f,"
    "level-asymmetry-allowed=(string)1";

// Opus as the audio branch sends it: 48 kHz, two channels, 10 ms frames.
inline constexpr const char *kAudioMedia =
    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111,"
    "encoding-params=(string)2,minptime=(string)10,useinbandfec=(string)1";

// Sets `media` as the codec preferences, and the send-only direction, of the
// transceiver behind `webrtcSink`, a request pad of webrtcbin. Throws
// tirn::Error when the pad has no transceiver or `media` does not parse.
void fixOfferMedia(GstPad *webrtcSink, const char *media);

// Why an answer leaves the share without video, or nothing when it takes
// it: the first media section (the offer's video) is missing, rejected (port
// 0 outside the BUNDLE group), or has no H264/90000 format. webrtcbin
// itself would apply such an answer and send nothing.
std::optional<std::string> videoRefusal(const GstSDPMessage *answer);

} // namespace tirncap
