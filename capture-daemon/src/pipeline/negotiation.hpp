// WebRTC negotiation and the WHIP publish: one offer, ICE gathered into it,
// one POST, the answer applied, the outcome posted on the pipeline's bus.
//
// Threading: the webrtcbin handlers and promise callbacks run on GStreamer
// threads and never block on the network; the POST runs on the runtime's
// blocking threads; results reach the capture run only as bus messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gst/gst.h>

namespace tirncap {

class CapturePipeline;

// Name of the application message structure carrying the outcome.
inline constexpr const char *kWhipOutcome = "tirncap-whip-outcome";

struct WhipOutcome {
  bool published = false;
  std::string code;         // failed only: "whip_rejected", "whip_unreachable", ...
  std::uint32_t status = 0; // failed only: the HTTP status, 0 when none
  std::string message;      // failed only

  static WhipOutcome ok() { return {true, {}, 0, {}}; }
  static WhipOutcome failed(std::string code, std::string message, std::uint32_t status = 0) {
    return {false, std::move(code), status, std::move(message)};
  }
};

// Connects "on-negotiation-needed", "on-ice-candidate" and the ICE state
// notifications on `webrtcbin`, each holding a weak reference to `pipeline`.
void connectNegotiation(const std::shared_ptr<CapturePipeline> &pipeline, GstElement *webrtcbin);

// Logs the outcome and posts it as an application message on the pipeline.
void post_outcome(CapturePipeline &pipeline, const WhipOutcome &outcome);

// DELETE of the WHIP session. Blocks. Throws tirn::Error "WHIP DELETE request
// failed" (cause: the client's error) when the request itself fails; any
// answer, success or not, only logs.
void whip_delete(const std::string &url, const std::string &token);

// The failure message of a rejected POST: "WHIP POST failed: HTTP {status}",
// with " — {body}" when the trimmed body is not empty (first 200 characters).
std::string rejectedMessage(long status, std::string_view body);

} // namespace tirncap
