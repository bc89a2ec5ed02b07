// Stand-ins for elements that do not exist on this machine, registered as
// GObject types (not as factories) and handed to the audio branch through
// its AudioSystem hooks.
//
// - The WASAPI loopback sources: real audio sources (derived from
//   audiotestsrc at run time) carrying the WASAPI elements' properties:
//   "loopback", and for the newer source "loopback-mode" (nicks "default",
//   "include-process-tree", "exclude-process-tree") and
//   "loopback-target-pid".
// - A webrtcbin-like element whose "sink_%u" request pads can be refused or
//   given caps that an RTP stream cannot link to.
#pragma once

#include <gst/gst.h>

namespace tirncap::testing {

enum class WasapiKind {
  ProcessLoopback, // wasapi2src on Windows 10 20348 and later
  SystemOnly,      // wasapi2src without process loopback
  Legacy,          // wasapisrc
};

GstElement *makeFakeWasapi(WasapiKind kind, const char *name);

enum class RtcBinMode { Accept, Refuse, VideoOnly };

// Named "webrtcbin". Its pads take any data; it counts the pads it released
// and the RTP packets it received per payload type. Thread-safe counters.
GstElement *makeFakeRtcBin(RtcBinMode mode);
int releasedPads(GstElement *fakeRtcBin);
int rtpPackets(GstElement *fakeRtcBin, int payloadType);

} // namespace tirncap::testing
