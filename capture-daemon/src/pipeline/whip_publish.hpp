// The WHIP publish: ICE gathered into the offer, one POST, what the server's
// answer means for the capture, the outcome on the pipeline's bus, and the
// DELETE of the session at the end.
//
// Threading: the publish task runs on the runtime's blocking threads and
// never on a GStreamer thread; post_outcome may run anywhere; whip_delete
// blocks its caller (the stop).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "pipeline/gst_ptr.hpp"
#include "whip.hpp"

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

// What one POST's result means. Either the publish failed here (`failure`),
// or `answer` is the SDP to hand to webrtcbin; in both cases `resource` is
// the session the server created, kept so the stop can delete it.
struct PostVerdict {
  std::optional<std::string> resource;
  std::optional<WhipOutcome> failure;
  std::string answer;
};

// The verdict on a response that arrived in full.
PostVerdict judgeResponse(const whip::Response &response, const std::string &endpoint);
// The verdict on a request that failed (no response, or one cut short).
PostVerdict judgeHttpError(const whip::HttpError &error, const std::string &endpoint);

// Starts the publish task on the pipeline's runtime: waits for ICE gathering
// (bounded), POSTs the local description (or `offer` when it cannot be
// read), and hands an accepted answer to webrtcbin. Returns at once.
void startPublish(const std::weak_ptr<CapturePipeline> &pipeline, GstElement *webrtcbin,
                  std::string offer);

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
