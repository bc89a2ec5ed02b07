#include "pipeline/negotiation.hpp"

#include <chrono>
#include <utility>

#include <asio/post.hpp>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nlohmann/json.hpp>

#include "log.hpp"
#include "pipeline/capture_pipeline.hpp"
#include "tirn/error.hpp"
#include "whip.hpp"

namespace tirncap {
namespace {

using log::kPipeline;
using log::kWhip;
using Weak = std::weak_ptr<CapturePipeline>;

// ICE gathering is bounded so that a slow STUN server cannot hold the
// publish back; the offer then carries the candidates gathered so far.
constexpr int kIceWaitPolls = 50;
constexpr std::chrono::milliseconds kIcePollPeriod{100};
// The whole POST, from connecting to the last byte of the answer.
constexpr std::chrono::seconds kPostTimeout{15};
// A DELETE must not hold the stop (and the share tile) back for long.
constexpr std::chrono::seconds kDeleteTimeout{5};
constexpr std::size_t kBodyExcerpt = 200;

struct Handle {
  Weak pipeline;
  gst::ElementPtr webrtcbin;
};

void freeHandle(gpointer data) {
  delete static_cast<Handle *>(data);
}
void freeWeak(gpointer data, GClosure *) {
  delete static_cast<Weak *>(data);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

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
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return text.substr(0, i);
}

std::string enumNick(GType type, gint value) {
  GEnumClass *klass = static_cast<GEnumClass *>(g_type_class_ref(type));
  GEnumValue *entry = g_enum_get_value(klass, value);
  std::string nick = entry != nullptr ? entry->value_nick : std::to_string(value);
  g_type_class_unref(klass);
  if (!nick.empty()) {
    nick[0] = static_cast<char>(g_ascii_toupper(nick[0]));
  }
  return nick;
}

std::string sdpText(GstWebRTCSessionDescription *description) {
  if (description == nullptr || description->sdp == nullptr) {
    return {};
  }
  gst::CharPtr text(gst_sdp_message_as_text(description->sdp));
  return text ? text.get() : "";
}

void logRtcpFeedback(const char *what, std::string_view sdp) {
  if (log::enabled(log::Level::Info, kPipeline)) {
    TIRN_LOG_INFO(kPipeline, "{} rtcp-fb: nack-pli={}, ccm-fir={}", what, contains(sdp, "nack pli"),
                  contains(sdp, "ccm fir"));
  }
}

void onAnswerApplied(GstPromise *promise, gpointer data);
void publish(Weak weak, gst::ElementPtr webrtcbin, std::string offer, std::string url,
             std::string token);

// ---- offer -----------------------------------------------------------------

std::string readOffer(GstPromise *promise, GstWebRTCSessionDescription **offer) {
  GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) {
    throw tirn::Error("create-offer promise error: " + enumNick(GST_TYPE_PROMISE_RESULT, result));
  }
  const GstStructure *reply = gst_promise_get_reply(promise);
  if (reply == nullptr) {
    throw tirn::Error("create-offer: empty reply");
  }
  if (!gst_structure_has_field(reply, "offer")) {
    throw tirn::Error("No 'offer' in reply");
  }
  if (!gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, offer, nullptr) ||
      *offer == nullptr) {
    throw tirn::Error("Failed to get WebRTCSessionDescription");
  }
  std::string sdp = sdpText(*offer);
  if (sdp.empty()) {
    throw tirn::Error("Failed to serialize SDP");
  }
  return sdp;
}

struct PromiseUnref {
  void operator()(GstPromise *promise) const { gst_promise_unref(promise); }
};
struct DescriptionFree {
  void operator()(GstWebRTCSessionDescription *d) const { gst_webrtc_session_description_free(d); }
};

void onOfferCreated(GstPromise *rawPromise, gpointer data) {
  std::unique_ptr<GstPromise, PromiseUnref> promise(rawPromise);
  auto *handle = static_cast<Handle *>(data);
  std::shared_ptr<CapturePipeline> pipeline = handle->pipeline.lock();
  if (!pipeline) {
    return;
  }
  // Nothing may leave a GStreamer callback: every failure becomes the
  // attempt's outcome.
  try {
    GstWebRTCSessionDescription *rawOffer = nullptr;
    std::string sdp;
    try {
      sdp = readOffer(promise.get(), &rawOffer);
    } catch (...) {
      if (rawOffer != nullptr) {
        gst_webrtc_session_description_free(rawOffer);
      }
      throw;
    }
    std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree> offer(rawOffer);
    TIRN_LOG_INFO(kPipeline, "[webrtc] SDP offer created ({} bytes)", sdp.size());
    TIRN_LOG_DEBUG(kPipeline, "[webrtc] SDP offer:\n{}", sdp);
    TIRN_LOG_INFO(kPipeline, "[webrtc] SDP contains: m=video={}, m=audio={}",
                  contains(sdp, "m=video"), contains(sdp, "m=audio"));
    logRtcpFeedback("[webrtc] SDP offer", sdp);
    g_signal_emit_by_name(handle->webrtcbin.get(), "set-local-description", offer.get(), nullptr);

    const CaptureConfig &config = pipeline->config();
    std::string url = whip::endpointUrl(config.whip_server, config.ingest_path, config.channel);
    std::shared_ptr<GstElement> webrtcbin(gst::ref(handle->webrtcbin.get()).release(),
                                          gst::ObjectUnref{});
    asio::post(pipeline->runtime().blocking,
               [weak = handle->pipeline, webrtcbin, sdp = std::move(sdp), url = std::move(url),
                token = config.token]() mutable {
                 publish(std::move(weak), gst::ref(webrtcbin.get()), std::move(sdp), std::move(url),
                         std::move(token));
               });
  } catch (const std::exception &e) {
    TIRN_LOG_ERROR(kPipeline, "[webrtc] on_offer_created failed: {}", e.what());
    post_outcome(*pipeline, WhipOutcome::failed("offer_failed", e.what()));
  }
}

void onNegotiationNeeded(GstElement *webrtcbin, gpointer data) {
  std::shared_ptr<CapturePipeline> pipeline = static_cast<Weak *>(data)->lock();
  if (!pipeline) {
    return;
  }
  if (pipeline->offerStarted().exchange(true)) {
    TIRN_LOG_WARN(
        kPipeline,
        "[webrtc] on-negotiation-needed fired again — WHIP has no renegotiation; ignoring");
    return;
  }
  TIRN_LOG_INFO(kPipeline, "[webrtc] on-negotiation-needed fired");
  auto *handle = new Handle{*static_cast<Weak *>(data), gst::ref(webrtcbin)};
  GstPromise *promise = gst_promise_new_with_change_func(onOfferCreated, handle, freeHandle);
  g_signal_emit_by_name(webrtcbin, "create-offer", nullptr, promise);
}

void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer) {
  TIRN_LOG_DEBUG(kPipeline, "[webrtc] ICE candidate: mline={} {}", mline,
                 candidate != nullptr ? candidate : "");
}

void onIceGatheringState(GstElement *webrtcbin, GParamSpec *, gpointer data) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtcbin, "ice-gathering-state", &state, nullptr);
  TIRN_LOG_INFO(kPipeline, "[webrtc] ICE gathering state: {}",
                enumNick(GST_TYPE_WEBRTC_ICE_GATHERING_STATE, state));
  if (std::shared_ptr<CapturePipeline> pipeline = static_cast<Weak *>(data)->lock()) {
    pipeline->notifyIceGathering();
  }
}

void onIceConnectionState(GstElement *webrtcbin, GParamSpec *, gpointer) {
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtcbin, "ice-connection-state", &state, nullptr);
  TIRN_LOG_INFO(kPipeline, "[webrtc] ICE connection state: {}",
                enumNick(GST_TYPE_WEBRTC_ICE_CONNECTION_STATE, state));
}

// ---- publish ---------------------------------------------------------------

std::string currentLocalSdp(GstElement *webrtcbin) {
  GstWebRTCSessionDescription *local = nullptr;
  g_object_get(webrtcbin, "local-description", &local, nullptr);
  std::string sdp = sdpText(local);
  if (local != nullptr) {
    gst_webrtc_session_description_free(local);
  }
  return sdp;
}

void applyAnswer(CapturePipeline &pipeline, const Weak &weak, GstElement *webrtcbin,
                 const std::string &body) {
  GstSDPMessage *sdp = nullptr;
  gst_sdp_message_new(&sdp);
  // GStreamer's parser skips lines it does not know, so text without a
  // version line also "parses"; such a body is no session description.
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(body.data()), body.size(),
                                   sdp) != GST_SDP_OK ||
      gst_sdp_message_get_version(sdp) == nullptr) {
    gst_sdp_message_free(sdp);
    post_outcome(pipeline, WhipOutcome::failed("whip_bad_answer",
                                               "the answer is not SDP: Failed to parse buffer"));
    return;
  }
  GstWebRTCSessionDescription *answer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  auto *handle = new Handle{weak, gst::ref(webrtcbin)};
  GstPromise *promise = gst_promise_new_with_change_func(onAnswerApplied, handle, freeHandle);
  g_signal_emit_by_name(webrtcbin, "set-remote-description", answer, promise);
  gst_webrtc_session_description_free(answer);
  TIRN_LOG_INFO(kPipeline, "[whip] Remote description handed to webrtcbin");
}

void handleAccepted(CapturePipeline &pipeline, const Weak &weak, GstElement *webrtcbin,
                    const std::string &url, const whip::Response &response) {
  std::optional<std::string> location = whip::resolveLocation(response.location, url);
  TIRN_LOG_INFO(kPipeline, "[whip] Got SDP answer ({} bytes), resource: {}", response.body.size(),
                location.value_or(""));
  logRtcpFeedback("[whip] SDP answer", response.body);
  if (location && !location->empty()) {
    pipeline.storeResource(*location);
  }
  applyAnswer(pipeline, weak, webrtcbin, response.body);
}

void publishAttempt(CapturePipeline &pipeline, const Weak &weak, GstElement *webrtcbin,
                    std::string offer, const std::string &url, const std::string &token);

void publish(Weak weak, gst::ElementPtr webrtcbin, std::string offer, std::string url,
             std::string token) {
  std::shared_ptr<CapturePipeline> pipeline = weak.lock();
  if (!pipeline) {
    return;
  }
  try {
    publishAttempt(*pipeline, weak, webrtcbin.get(), std::move(offer), url, token);
  } catch (const std::exception &e) {
    // The runtime's threads must not unwind: the attempt still ends in one
    // outcome.
    post_outcome(*pipeline, WhipOutcome::failed("whip_unreachable",
                                                std::string("WHIP POST failed: ") + e.what()));
  }
}

void publishAttempt(CapturePipeline &pipeline, const Weak &weak, GstElement *webrtcbin,
                    std::string offer, const std::string &url, const std::string &token) {
  if (!pipeline.waitIceGatheringComplete(webrtcbin, kIceWaitPolls, kIcePollPeriod)) {
    TIRN_LOG_WARN(kPipeline,
                  "[whip] ICE gathering did not complete within 5s; POSTing offer with candidates "
                  "gathered so far");
  }
  std::string body = currentLocalSdp(webrtcbin);
  if (body.empty()) {
    body = std::move(offer);
  }
  TIRN_LOG_INFO(kPipeline, "[whip] POSTing SDP offer to {}", url);
  whip::Response response;
  try {
    response = whip::post(url, token, body, kPostTimeout);
  } catch (const whip::HttpError &e) {
    if (e.clientCreation()) {
      post_outcome(pipeline, WhipOutcome::failed("whip_unreachable",
                                                 std::string("WHIP POST failed: failed to build "
                                                             "HTTP client: ") +
                                                     e.what()));
    } else if (e.partial() && (e.partial()->status == 200 || e.partial()->status == 201)) {
      // The server created the session; keep its location so the stop
      // deletes it.
      if (auto location = whip::resolveLocation(e.partial()->location, url);
          location && !location->empty()) {
        pipeline.storeResource(*location);
      }
      post_outcome(pipeline, WhipOutcome::failed("whip_unreachable",
                                                 std::string("WHIP POST failed: failed to read "
                                                             "the answer: ") +
                                                     e.what()));
    } else {
      post_outcome(pipeline, WhipOutcome::failed("whip_unreachable",
                                                 std::string("WHIP POST failed: ") + e.what()));
    }
    return;
  }
  if (response.status == 200 || response.status == 201) {
    handleAccepted(pipeline, weak, webrtcbin, url, response);
  } else {
    post_outcome(pipeline, WhipOutcome::failed("whip_rejected",
                                               rejectedMessage(response.status, response.body),
                                               static_cast<std::uint32_t>(response.status)));
  }
}

void onAnswerApplied(GstPromise *promise, gpointer data) {
  auto *handle = static_cast<Handle *>(data);
  std::shared_ptr<CapturePipeline> pipeline = handle->pipeline.lock();
  GstPromiseResult result = gst_promise_wait(promise);
  WhipOutcome outcome = WhipOutcome::ok();
  if (result != GST_PROMISE_RESULT_REPLIED) {
    outcome = WhipOutcome::failed("whip_bad_answer", "set-remote-description did not complete: " +
                                                         enumNick(GST_TYPE_PROMISE_RESULT, result));
  } else if (const GstStructure *reply = gst_promise_get_reply(promise);
             reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError *error = nullptr;
    std::string message = "unknown error";
    if (gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error != nullptr) {
      message = error->message;
      g_clear_error(&error);
    }
    outcome = WhipOutcome::failed("whip_bad_answer", "webrtcbin refused the answer: " + message);
  }
  gst_promise_unref(promise);
  if (pipeline) {
    post_outcome(*pipeline, outcome);
  }
}

} // namespace

std::string rejectedMessage(long status, std::string_view body) {
  std::string message = "WHIP POST failed: HTTP " + std::to_string(status);
  std::string excerpt = firstCharacters(trim(body), kBodyExcerpt);
  if (!excerpt.empty()) {
    message += " — " + excerpt;
  }
  return message;
}

void connectNegotiation(const std::shared_ptr<CapturePipeline> &pipeline, GstElement *webrtcbin) {
  auto weak = [&] { return new Weak(pipeline); };
  g_signal_connect_data(webrtcbin, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), weak(),
                        freeWeak, GConnectFlags{});
  g_signal_connect_data(webrtcbin, "on-ice-candidate", G_CALLBACK(onIceCandidate), nullptr, nullptr,
                        GConnectFlags{});
  g_signal_connect_data(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(onIceGatheringState),
                        weak(), freeWeak, GConnectFlags{});
  g_signal_connect_data(webrtcbin, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState),
                        nullptr, nullptr, GConnectFlags{});
}

void post_outcome(CapturePipeline &pipeline, const WhipOutcome &outcome) {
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

void whip_delete(const std::string &url, const std::string &token) {
  TIRN_LOG_INFO(kWhip, "[whip] DELETE → {}", url);
  whip::Response response;
  try {
    response = whip::del(url, token, kDeleteTimeout);
  } catch (const whip::HttpError &e) {
    throw tirn::Error("WHIP DELETE request failed", {e.what()});
  }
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
