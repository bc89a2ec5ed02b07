/*
 * Wires webrtcbin's signals to a CapturePipeline for a single WHIP exchange: the first
 * on-negotiation-needed asks for an offer, the offer becomes the local description and goes to
 * startPublish, and applyAnswer later checks the server's SDP and sets it as the remote
 * description. Callbacks reach the pipeline only through weak pointers, so once it is gone they
 * skip their pipeline work. Handle pairs that weak pointer with a full webrtcbin reference for as
 * long as a promise lives. Failures on the offer and answer paths are posted to the pipeline as a
 * WhipOutcome instead of escaping a callback.
 */
#include "pipeline/negotiation.hpp"

#include <utility>

#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "log.hpp"
#include "pipeline/capture_pipeline.hpp"
#include "pipeline/offer_media.hpp"
#include "pipeline/whip_publish.hpp"
#include "tirn/error.hpp"
#include "tirn/owned.hpp"

namespace tirncap {
namespace {

using log::kPipeline;
using Weak = std::weak_ptr<CapturePipeline>;

// User data of a promise change func; the owned webrtcbin reference keeps the element alive until
// the promise is released and freeHandle deletes the Handle.
struct Handle {
  Weak pipeline;
  gst::ElementPtr webrtcbin;
};

void freeHandle(gpointer data) {
  delete static_cast<Handle *>(data);
}
// Destroy notify for the Weak given to a signal connection; it runs when the handler is
// disconnected or webrtcbin is finalised.
void freeWeak(gpointer data, GClosure *) {
  delete static_cast<Weak *>(data);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Capitalises the first letter of the value's nick, so a nick "expired" yields "Expired"; a value
// the enumeration lacks, such as 7, yields "7".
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

using PromisePtr = tirn::Owned<GstPromise, gst_promise_unref>;
using DescriptionPtr =
    tirn::Owned<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;

// ---- offer -----------------------------------------------------------------

std::string readOffer(GstPromise *promise, GstWebRTCSessionDescription **offer) {
  // Called from the change func, the promise is no longer pending, so this wait does not block;
  // INTERRUPTED or EXPIRED end up in the error text.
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
  // gst_structure_get hands back a copy the caller owns, even when a later check throws;
  // onOfferCreated frees it in that case.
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

void onOfferCreated(GstPromise *rawPromise, gpointer data) {
  // Takes over the reference created in onNegotiationNeeded; releasing it also releases the Handle
  // through freeHandle, including on the early return below.
  PromisePtr promise(rawPromise);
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
      // The description is not yet in a DescriptionPtr here, so it is freed by hand before
      // rethrowing.
      if (rawOffer != nullptr) {
        gst_webrtc_session_description_free(rawOffer);
      }
      throw;
    }
    DescriptionPtr offer(rawOffer);
    TIRN_LOG_INFO(kPipeline, "[webrtc] SDP offer created ({} bytes)", sdp.size());
    TIRN_LOG_DEBUG(kPipeline, "[webrtc] SDP offer:\n{}", sdp);
    TIRN_LOG_INFO(kPipeline, "[webrtc] SDP contains: m=video={}, m=audio={}",
                  contains(sdp, "m=video"), contains(sdp, "m=audio"));
    logRtcpFeedback("[webrtc] SDP offer", sdp);
    // Emitted without a promise, so the result of setting the local description is not awaited
    // before publishing starts.
    g_signal_emit_by_name(handle->webrtcbin.get(), "set-local-description", offer.get(), nullptr);
    startPublish(handle->pipeline, handle->webrtcbin.get(), std::move(sdp));
  } catch (const std::exception &e) {
    TIRN_LOG_ERROR(kPipeline, "[webrtc] on_offer_created failed: {}", e.what());
    // Any exception from reading, logging or startPublish ends the attempt as offer_failed.
    post_outcome(*pipeline, WhipOutcome::failed("offer_failed", e.what()));
  }
}

void onNegotiationNeeded(GstElement *webrtcbin, gpointer data) {
  std::shared_ptr<CapturePipeline> pipeline = static_cast<Weak *>(data)->lock();
  if (!pipeline) {
    return;
  }
  // exchange returns the previous value, so even firings on two threads at once produce exactly
  // one offer.
  if (pipeline->offerStarted().exchange(true)) {
    TIRN_LOG_WARN(
        kPipeline,
        "[webrtc] on-negotiation-needed fired again — WHIP has no renegotiation; ignoring");
    return;
  }
  TIRN_LOG_INFO(kPipeline, "[webrtc] on-negotiation-needed fired");
  // The Handle copies the Weak, which stays owned by the signal connection, and takes a new
  // webrtcbin reference of its own.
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
  // Logged even after the pipeline is gone; only the notification needs it.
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

// ---- answer ----------------------------------------------------------------

void onAnswerApplied(GstPromise *promise, gpointer data) {
  auto *handle = static_cast<Handle *>(data);
  std::shared_ptr<CapturePipeline> pipeline = handle->pipeline.lock();
  // Already decided when the change func runs; anything but REPLIED means the remote description
  // was never applied.
  GstPromiseResult result = gst_promise_wait(promise);
  WhipOutcome outcome = WhipOutcome::ok();
  if (result != GST_PROMISE_RESULT_REPLIED) {
    outcome = WhipOutcome::failed("whip_bad_answer", "set-remote-description did not complete: " +
                                                         enumNick(GST_TYPE_PROMISE_RESULT, result));
  } else if (const GstStructure *reply = gst_promise_get_reply(promise);
             reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError *error = nullptr;
    std::string message = "unknown error";
    // webrtcbin reports a refusal as a GError in the reply's "error" field; without a readable one
    // the message stays "unknown error".
    if (gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error != nullptr) {
      message = error->message;
      g_clear_error(&error);
    }
    outcome = WhipOutcome::failed("whip_bad_answer", "webrtcbin refused the answer: " + message);
  }
  // Releases the promise and with it the Handle; the locked pipeline above keeps the
  // CapturePipeline alive for the post.
  gst_promise_unref(promise);
  if (pipeline) {
    post_outcome(*pipeline, outcome);
  }
}

} // namespace

void logRtcpFeedback(const char *what, std::string_view sdp) {
  // Checking the level first skips the two substring scans of the SDP when Info is off.
  if (log::enabled(log::Level::Info, kPipeline)) {
    TIRN_LOG_INFO(kPipeline, "{} rtcp-fb: nack-pli={}, ccm-fir={}", what, contains(sdp, "nack pli"),
                  contains(sdp, "ccm fir"));
  }
}

std::string localDescription(GstElement *webrtcbin) {
  GstWebRTCSessionDescription *local = nullptr;
  // Yields a copy the caller frees, or null before a local description exists, in which case the
  // result is "".
  g_object_get(webrtcbin, "local-description", &local, nullptr);
  std::string sdp = sdpText(local);
  if (local != nullptr) {
    gst_webrtc_session_description_free(local);
  }
  return sdp;
}

void applyAnswer(const Weak &weak, GstElement *webrtcbin, const std::string &body) {
  std::shared_ptr<CapturePipeline> pipeline = weak.lock();
  if (!pipeline) {
    return;
  }
  GstSDPMessage *sdp = nullptr;
  // Until it is wrapped in a session description, the message is freed by hand on each rejection.
  gst_sdp_message_new(&sdp);
  // GStreamer's parser skips lines it does not know, so text without a
  // version line also "parses"; such a body is no session description.
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(body.data()), body.size(),
                                   sdp) != GST_SDP_OK ||
      gst_sdp_message_get_version(sdp) == nullptr) {
    gst_sdp_message_free(sdp);
    post_outcome(*pipeline, WhipOutcome::failed("whip_bad_answer",
                                                "the answer is not SDP: Failed to parse buffer"));
    return;
  }
  // webrtcbin applies an answer that turns the video away and reports
  // success; the share would then send nothing.
  if (std::optional<std::string> refusal = videoRefusal(sdp)) {
    gst_sdp_message_free(sdp);
    post_outcome(*pipeline, WhipOutcome::failed("whip_bad_answer", *refusal));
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

void connectNegotiation(const std::shared_ptr<CapturePipeline> &pipeline, GstElement *webrtcbin) {
  // Each call allocates a fresh Weak, so every connection owns and frees its own copy through
  // freeWeak.
  auto weak = [&] { return new Weak(pipeline); };
  g_signal_connect_data(webrtcbin, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), weak(),
                        freeWeak, GConnectFlags{});
  // The ICE handlers only log and use no data, so they need no destroy notify.
  g_signal_connect_data(webrtcbin, "on-ice-candidate", G_CALLBACK(onIceCandidate), nullptr, nullptr,
                        GConnectFlags{});
  g_signal_connect_data(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(onIceGatheringState),
                        weak(), freeWeak, GConnectFlags{});
  g_signal_connect_data(webrtcbin, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState),
                        nullptr, nullptr, GConnectFlags{});
}

} // namespace tirncap
