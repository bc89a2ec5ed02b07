// WebRTC negotiation on webrtcbin: the one offer, the ICE notifications and
// the answer handed back by the WHIP publish.
//
// Threading: the handlers and promise callbacks run on GStreamer threads,
// hold only weak references to the CapturePipeline and never block on the
// network; results reach the capture run only as bus messages.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gst/gst.h>

namespace tirncap {

class CapturePipeline;

// Connects "on-negotiation-needed", "on-ice-candidate" and the ICE state
// notifications on `webrtcbin`, each holding a weak reference to `pipeline`.
void connectNegotiation(const std::shared_ptr<CapturePipeline> &pipeline, GstElement *webrtcbin);

// Reads `sdp` as the remote answer and hands it to webrtcbin; the outcome
// (published, or "whip_bad_answer") is posted once webrtcbin has judged it.
void applyAnswer(const std::weak_ptr<CapturePipeline> &pipeline, GstElement *webrtcbin,
                 const std::string &sdp);

// Logs "{what} rtcp-fb: nack-pli=.., ccm-fir=.." for an offer or answer.
void logRtcpFeedback(const char *what, std::string_view sdp);

// The SDP text of webrtcbin's current local description ("" when unset).
std::string localDescription(GstElement *webrtcbin);

} // namespace tirncap
