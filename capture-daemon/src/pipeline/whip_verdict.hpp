// What a WHIP publish attempt comes to: the outcome the capture run reads
// from the bus, and the verdict on one POST's response. Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "whip.hpp"

namespace tirncap {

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

// The failure message of a rejected POST: "WHIP POST failed: HTTP {status}",
// with " — {body}" when the trimmed body is not empty (first 200 characters).
std::string rejectedMessage(long status, std::string_view body);

} // namespace tirncap
