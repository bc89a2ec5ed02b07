/*
 * Runs one WHIP publish for a CapturePipeline on the runtime's blocking threads. startPublish
 * posts publish, which locks the weak pipeline; publishAttempt then waits for ICE gathering, POSTs
 * the SDP and turns the response or HttpError into a PostVerdict through judgeResponse or
 * judgeHttpError. A resource the server created is stored on the pipeline before any failure is
 * reported, so the stop can still delete it. Failures reach the bus through post_outcome, while an
 * accepted answer goes to applyAnswer. whip_delete is the blocking DELETE the stop calls at the
 * end.
 */
#include "pipeline/whip_publish.hpp"

#include <chrono>
#include <utility>

#include <asio/post.hpp>

#include "log.hpp"
#include "pipeline/capture_pipeline.hpp"
#include "pipeline/negotiation.hpp"
#include "tirn/error.hpp"

namespace tirncap {
namespace {

using log::kPipeline;
using log::kWhip;
using Weak = std::weak_ptr<CapturePipeline>;

// ICE gathering is bounded so that a slow STUN server cannot hold the
// publish back; the offer then carries the candidates gathered so far.
constexpr int kIceWaitPolls = 50;
// 50 polls of 100 ms give the 5 s bound that the warning in publishAttempt names, so that text
// follows these two values.
constexpr std::chrono::milliseconds kIcePollPeriod{100};
// The whole POST, from connecting to the last byte of the answer.
constexpr std::chrono::seconds kPostTimeout{15};
// A DELETE must not hold the stop (and the share tile) back for long.
constexpr std::chrono::seconds kDeleteTimeout{5};
// Counted in code points by firstCharacters, not in bytes.
constexpr std::size_t kBodyExcerpt = 200;

// Text from outside (a server's error body or answer) as valid UTF-8:
// invalid sequences and NUL become U+FFFD, so the text survives the bus
// structure and the JSON record instead of vanishing.
std::string validUtf8(std::string_view text) {
  // An explicit length is passed, so the view need not end in NUL; a null result gives an empty
  // string.
  gst::CharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid ? valid.get() : std::string();
}

// Strips the six ASCII whitespace characters from both ends: "  ok\r\n" gives first = 2 and last =
// 3, so 3 - 2 + 1 = 2 characters, "ok". Empty or all-space text gives "".
std::string trim(std::string_view text) {
  const char *space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// First `count` characters (code points, not bytes) of UTF-8 text.
std::string firstCharacters(const std::string &text, std::size_t count) {
  // Each pass steps over one lead byte and then every continuation byte (10xxxxxx), so a
  // multi-byte character counts once. For "é" (C3 A9), i goes from 0 to 1, skips A9 to reach 2,
  // and seen becomes 1.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  // i stops after the count-th character, or at text.size() when the text has fewer characters.
  return text.substr(0, i);
}

// A Location resolved to an empty string counts as no resource, so the stop never sends a DELETE
// to "".
std::optional<std::string> keptResource(const std::optional<std::string> &header,
                                        const std::string &endpoint) {
  std::optional<std::string> location = whip::resolveLocation(header, endpoint);
  if (location && location->empty()) {
    return std::nullopt;
  }
  return location;
}

// Only 200 and 201 are accepted; any other status, including other 2xx codes, is a rejection.
bool accepted(long status) {
  return status == 200 || status == 201;
}

// Called by publish with the pipeline kept alive by its lock. The local description is read after
// the ICE wait, and `offer` is used only when that read comes back empty.
void publishAttempt(CapturePipeline &pipeline, const Weak &weak, GstElement *webrtcbin,
                    std::string offer) {
  if (!pipeline.waitIceGatheringComplete(webrtcbin, kIceWaitPolls, kIcePollPeriod)) {
    TIRN_LOG_WARN(kPipeline,
                  "[whip] ICE gathering did not complete within 5s; POSTing offer with candidates "
                  "gathered so far");
  }
  std::string body = localDescription(webrtcbin);
  if (body.empty()) {
    body = std::move(offer);
  }
  const CaptureConfig &config = pipeline.config();
  const std::string url = whip::endpointUrl(config.whip_server, config.ingest_path, config.channel);
  TIRN_LOG_INFO(kPipeline, "[whip] POSTing SDP offer to {}", url);
  PostVerdict verdict;
  try {
    whip::Response response = whip::post(url, config.token, body, kPostTimeout);
    if (accepted(response.status)) {
      TIRN_LOG_INFO(kPipeline, "[whip] Got SDP answer ({} bytes), resource: {}",
                    response.body.size(),
                    whip::resolveLocation(response.location, url).value_or(""));
      logRtcpFeedback("[whip] SDP answer", response.body);
    }
    // Every response, accepted or not, gets a verdict; the log lines above run only for accepted
    // ones.
    verdict = judgeResponse(response, url);
  } catch (const whip::HttpError &e) {
    verdict = judgeHttpError(e, url);
  }
  // The resource is stored before the failure check, so a session the server created is deleted at
  // the stop even when the answer is unusable.
  if (verdict.resource) {
    pipeline.storeResource(*verdict.resource);
  }
  if (verdict.failure) {
    post_outcome(pipeline, *verdict.failure);
    return;
  }
  // Reached only without a failure, which means an accepted status; the answer is the response
  // body.
  applyAnswer(weak, webrtcbin, verdict.answer);
}

// When the pipeline is already gone, nothing is sent and no outcome is posted. The catch turns any
// other exception from the attempt into a whip_unreachable outcome.
void publish(const Weak &weak, const gst::ElementPtr &webrtcbin, std::string offer) {
  std::shared_ptr<CapturePipeline> pipeline = weak.lock();
  if (!pipeline) {
    return;
  }
  try {
    publishAttempt(*pipeline, weak, webrtcbin.get(), std::move(offer));
  } catch (const std::exception &e) {
    // The runtime's threads must not unwind: the attempt still ends in one
    // outcome.
    post_outcome(*pipeline, WhipOutcome::failed("whip_unreachable",
                                                std::string("WHIP POST failed: ") + e.what()));
  }
}

} // namespace

// A rejected status keeps no resource. For example, 403 with body " Forbidden\n" gives "WHIP POST
// failed: HTTP 403 — Forbidden" and status 403. An accepted status keeps the Location and the body
// as the answer, with no failure.
PostVerdict judgeResponse(const whip::Response &response, const std::string &endpoint) {
  PostVerdict verdict;
  if (!accepted(response.status)) {
    verdict.failure =
        WhipOutcome::failed("whip_rejected", rejectedMessage(response.status, response.body),
                            static_cast<std::uint32_t>(response.status));
    return verdict;
  }
  verdict.resource = keptResource(response.location, endpoint);
  verdict.answer = response.body;
  return verdict;
}

// The cases are checked in order: an oversized body with a partial response, then failure to build
// the client, then a partial accepted response, then anything else. Every path sets `failure`, so
// `answer` stays empty, and only accepted partial responses keep a resource.
PostVerdict judgeHttpError(const whip::HttpError &error, const std::string &endpoint) {
  PostVerdict verdict;
  if (error.bodyTooLarge() && error.partial()) {
    const whip::Response &partial = *error.partial();
    if (!accepted(partial.status)) {
      verdict.failure =
          WhipOutcome::failed("whip_rejected", rejectedMessage(partial.status, partial.body),
                              static_cast<std::uint32_t>(partial.status));
      return verdict;
    }
    verdict.resource = keptResource(partial.location, endpoint);
    verdict.failure =
        WhipOutcome::failed("whip_bad_answer", "the answer is too large: more than " +
                                                   std::to_string(whip::kMaxBodyBytes) + " bytes");
    return verdict;
  }
  if (error.clientCreation()) {
    verdict.failure = WhipOutcome::failed(
        "whip_unreachable",
        std::string("WHIP POST failed: failed to build HTTP client: ") + error.what());
  } else if (error.partial() && accepted(error.partial()->status)) {
    // The server created the session; keep its location so the stop
    // deletes it.
    verdict.resource = keptResource(error.partial()->location, endpoint);
    verdict.failure = WhipOutcome::failed(
        "whip_unreachable",
        std::string("WHIP POST failed: failed to read the answer: ") + error.what());
  } else {
    verdict.failure =
        WhipOutcome::failed("whip_unreachable", std::string("WHIP POST failed: ") + error.what());
  }
  return verdict;
}

void startPublish(const Weak &pipeline, GstElement *webrtcbin, std::string offer) {
  std::shared_ptr<CapturePipeline> strong = pipeline.lock();
  if (!strong) {
    return;
  }
  // The task keeps webrtcbin alive; the pipeline only weakly.
  std::shared_ptr<GstElement> element(gst::ref(webrtcbin).release(), gst::ObjectUnref{});
  // The task captures the weak pointer rather than `strong`, so a queued task does not keep the
  // pipeline alive; `strong` only reaches the runtime's pool. Each run hands publish a fresh
  // reference to the element.
  asio::post(strong->runtime().blocking, [pipeline, element, offer = std::move(offer)]() mutable {
    publish(pipeline, gst::ref(element.get()), std::move(offer));
  });
}

// The body is made valid UTF-8, then trimmed, then cut to 200 code points. Status 400 with "\n bad
// sdp " gives "WHIP POST failed: HTTP 400 — bad sdp", and an all-space body leaves only the status
// part.
std::string rejectedMessage(long status, std::string_view body) {
  std::string message = "WHIP POST failed: HTTP " + std::to_string(status);
  std::string excerpt = firstCharacters(trim(validUtf8(body)), kBodyExcerpt);
  if (!excerpt.empty()) {
    message += " — " + excerpt;
  }
  return message;
}

// The message is sanitised on a copy. "published" is always set, while failures add code, status
// and message; status 0 is logged as "none". A refused post is only logged.
void post_outcome(CapturePipeline &pipeline, const WhipOutcome &given) {
  WhipOutcome outcome = given;
  outcome.message = validUtf8(outcome.message);
  if (outcome.published) {
    TIRN_LOG_INFO(kPipeline,
                  "[whip] Published — the ingest accepted the offer and its answer applied");
  } else {
    TIRN_LOG_ERROR(kPipeline, "[whip] {} (status={}): {}", outcome.code,
                   outcome.status != 0 ? std::to_string(outcome.status) : std::string("none"),
                   outcome.message);
  }
  GstStructure *structure =
      gst_structure_new(kWhipOutcome, "published", G_TYPE_BOOLEAN, outcome.published, nullptr);
  if (!outcome.published) {
    gst_structure_set(structure, "code", G_TYPE_STRING, outcome.code.c_str(), "status", G_TYPE_UINT,
                      outcome.status, "message", G_TYPE_STRING, outcome.message.c_str(), nullptr);
  }
  GstElement *element = pipeline.pipeline();
  if (!gst_element_post_message(element,
                                gst_message_new_application(GST_OBJECT(element), structure))) {
    TIRN_LOG_WARN(
        kPipeline,
        "[whip] could not post the WHIP outcome to the bus (pipeline already torn down?)");
  }
}

// An HttpError becomes tirn::Error with the client's text as its cause. Any HTTP status only logs:
// 2xx and 404 are logged as deleted, and anything else as a warning.
void whip_delete(const std::string &url, const std::string &token) {
  TIRN_LOG_INFO(kWhip, "[whip] DELETE → {}", url);
  whip::Response response;
  try {
    response = whip::del(url, token, kDeleteTimeout);
  } catch (const whip::HttpError &e) {
    throw tirn::Error("WHIP DELETE request failed", {e.what()});
  }
  // The status becomes the number followed by whip::reasonPhrase's text when that is not empty.
  std::string status = std::to_string(response.status);
  if (std::string_view phrase = whip::reasonPhrase(response.status); !phrase.empty()) {
    status += " " + std::string(phrase);
  }
  if ((response.status >= 200 && response.status <= 299) || response.status == 404) {
    TIRN_LOG_INFO(kWhip, "[whip] Session deleted (HTTP {})", status);
  } else {
    TIRN_LOG_WARN(kWhip, "[whip] DELETE returned HTTP {}", status);
  }
}

} // namespace tirncap
