/*
 * Drives one WHIP publish on a webrtcbin through WhipSession. attach connects trampolines that
 * hold the session weakly, so a destroyed session ignores late callbacks. The first
 * on-negotiation-needed creates the offer and sets it as the local description; publish then runs
 * on the blocking pool, waits for ICE gathering, POSTs, and hands the answer to
 * set-remote-description, reporting results on the pipeline's bus through postOutcome. Under
 * mMutex, mState goes Waiting → Gathering → Posting → Settled, and mChanged wakes the waiters.
 * close moves any state to Closed, gives an in-flight POST a grace period, sets mCancel and
 * DELETEs a stored resource.
 */
#include "pipeline/whip_session.hpp"

#include <utility>

#include <asio/post.hpp>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "log.hpp"
#include "pipeline/offer_media.hpp"
#include "tirn/error.hpp"
#include "tirn/owned.hpp"
#include "tirn/utf8.hpp"

namespace tirncap {
namespace {

using log::kPipeline;
using log::kWhip;
using Weak = std::weak_ptr<WhipSession>;

// ICE gathering is bounded so that a slow STUN server cannot hold the
// publish back; the offer then carries the candidates gathered so far.
constexpr std::chrono::milliseconds kIceWait{5000};
// The whole POST, from connecting to the last byte of the answer.
constexpr std::chrono::seconds kPostTimeout{15};
// A DELETE must not hold the stop (and the share tile) back for long.
constexpr std::chrono::seconds kDeleteTimeout{5};

using PromisePtr = tirn::Owned<GstPromise, gst_promise_unref>;
using DescriptionPtr =
    tirn::Owned<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;
using SdpPtr = tirn::Owned<GstSDPMessage, gst_sdp_message_free>;

// What a promise callback needs: the session (weakly) and the webrtcbin
// that emitted the signal (strongly, for as long as the promise lives).
struct Handle {
  // Locked in each callback; once the session is gone, the callback does nothing.
  Weak session;
  // A strong reference, so the element outlives the promise that carries this handle.
  gst::ElementPtr webrtcbin;
};

// Destroy notify for promise user data; it runs when the promise itself is freed.
void freeHandle(gpointer data) {
  delete static_cast<Handle *>(data);
}
// Closure destroy notify: frees the heap Weak given to one signal handler when that handler goes
// away.
void freeWeak(gpointer data, GClosure *) {
  delete static_cast<Weak *>(data);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Returns the value's nick with its first letter upper-cased; an unknown value falls back to its
// decimal number. The class reference is taken and dropped around the lookup.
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

// "" stands for no description, no SDP, or failed serialisation; callers treat "" as unavailable.
std::string sdpText(const GstWebRTCSessionDescription *description) {
  if (description == nullptr || description->sdp == nullptr) {
    return {};
  }
  gst::CharPtr text(gst_sdp_message_as_text(description->sdp));
  return text ? text.get() : "";
}

// The SDP text of webrtcbin's current local description ("" when unset).
std::string localDescription(GstElement *webrtcbin) {
  GstWebRTCSessionDescription *raw = nullptr;
  // A boxed property comes back as a copy the caller owns, and DescriptionPtr frees it; an unset
  // property yields null and so "".
  g_object_get(webrtcbin, "local-description", &raw, nullptr);
  DescriptionPtr local(raw);
  return sdpText(local.get());
}

// The offer from create-offer's promise; throws the first thing wrong.
DescriptionPtr readOffer(GstPromise *promise) {
  // In the change callback the promise already holds its result, so this does not block.
  // Interrupted or expired results become an error named by their nick.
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
  GstWebRTCSessionDescription *raw = nullptr;
  // gst_structure_get hands over a copy of the boxed description, owned by DescriptionPtr.
  gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
  DescriptionPtr offer(raw);
  if (!offer) {
    throw tirn::Error("Failed to get WebRTCSessionDescription");
  }
  return offer;
}

// ---- trampolines: nothing may leave a GStreamer callback --------------------

void negotiationNeeded(GstElement *webrtcbin, gpointer data) {
  // Runs on a GStreamer thread; the session is only reached while something else still owns it.
  if (std::shared_ptr<WhipSession> session = static_cast<Weak *>(data)->lock()) {
    session->onNegotiationNeeded(webrtcbin);
  }
}

void offerCreated(GstPromise *promise, gpointer data) {
  // Takes over the reference created in onNegotiationNeeded, which is never released there; it is
  // dropped after the handler returns, and that frees the Handle.
  PromisePtr owned(promise);
  auto *handle = static_cast<Handle *>(data);
  if (std::shared_ptr<WhipSession> session = handle->session.lock()) {
    session->onOfferCreated(owned.get(), handle->webrtcbin.get());
  }
}

void answerApplied(GstPromise *promise, gpointer data) {
  PromisePtr owned(promise);
  if (std::shared_ptr<WhipSession> session = static_cast<Handle *>(data)->session.lock()) {
    session->onAnswerApplied(owned.get());
  }
}

// Only logs, so this handler carries no session pointer.
void iceCandidate(GstElement *, guint mline, gchar *candidate, gpointer) {
  TIRN_LOG_DEBUG(kPipeline, "[webrtc] ICE candidate: mline={} {}", mline,
                 candidate != nullptr ? candidate : "");
}

void iceGatheringState(GstElement *webrtcbin, GParamSpec *, gpointer data) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtcbin, "ice-gathering-state", &state, nullptr);
  TIRN_LOG_INFO(kPipeline, "[webrtc] ICE gathering state: {}",
                enumNick(GST_TYPE_WEBRTC_ICE_GATHERING_STATE, state));
  // Wakes waitForGathering, which re-reads the state itself.
  if (std::shared_ptr<WhipSession> session = static_cast<Weak *>(data)->lock()) {
    session->onGatheringChanged();
  }
}

void iceConnectionState(GstElement *webrtcbin, GParamSpec *, gpointer) {
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtcbin, "ice-connection-state", &state, nullptr);
  TIRN_LOG_INFO(kPipeline, "[webrtc] ICE connection state: {}",
                enumNick(GST_TYPE_WEBRTC_ICE_CONNECTION_STATE, state));
}

// Read inside waitForGathering's predicate while mMutex is held.
bool gatheringComplete(GstElement *webrtcbin) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtcbin, "ice-gathering-state", &state, nullptr);
  return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
}

} // namespace

void logRtcpFeedback(const char *what, std::string_view sdp) {
  // The level check first skips both substring scans when Info is off.
  if (log::enabled(log::Level::Info, kPipeline)) {
    TIRN_LOG_INFO(kPipeline, "{} rtcp-fb: nack-pli={}, ccm-fir={}", what, contains(sdp, "nack pli"),
                  contains(sdp, "ccm fir"));
  }
}

// ---- life -------------------------------------------------------------------

WhipSession::WhipSession(GstElement *pipeline, Target target, RuntimeHandle runtime)
    : mPipeline(gst::ref(pipeline)), mTarget(std::move(target)), mRuntime(std::move(runtime)) {}

WhipSession::~WhipSession() = default;

// The session is owned by a shared_ptr before any signal is connected, so weak_from_this works in
// the callbacks. The caller must keep the returned pointer, because the handlers hold it only
// weakly.
std::shared_ptr<WhipSession> WhipSession::attach(GstElement *pipeline, GstElement *webrtcbin,
                                                 Target target, RuntimeHandle runtime) {
  std::shared_ptr<WhipSession> session(
      new WhipSession(pipeline, std::move(target), std::move(runtime)));
  // Each call allocates a separate Weak, so each handler's freeWeak deletes only its own.
  auto weak = [&] { return new Weak(session); };
  g_signal_connect_data(webrtcbin, "on-negotiation-needed", G_CALLBACK(negotiationNeeded), weak(),
                        freeWeak, GConnectFlags{});
  g_signal_connect_data(webrtcbin, "on-ice-candidate", G_CALLBACK(iceCandidate), nullptr, nullptr,
                        GConnectFlags{});
  g_signal_connect_data(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(iceGatheringState),
                        weak(), freeWeak, GConnectFlags{});
  g_signal_connect_data(webrtcbin, "notify::ice-connection-state", G_CALLBACK(iceConnectionState),
                        nullptr, nullptr, GConnectFlags{});
  return session;
}

std::optional<std::string> WhipSession::resource() const {
  std::lock_guard lock(mMutex);
  return mResource;
}

WhipSession::State WhipSession::state() const {
  std::lock_guard lock(mMutex);
  return mState;
}

// ---- offer ------------------------------------------------------------------

void WhipSession::onNegotiationNeeded(GstElement *webrtcbin) {
  // exchange returns the earlier value, so only the first call goes on and later ones are logged
  // and dropped.
  if (mOfferStarted.exchange(true)) {
    TIRN_LOG_WARN(
        kPipeline,
        "[webrtc] on-negotiation-needed fired again — WHIP has no renegotiation; ignoring");
    return;
  }
  TIRN_LOG_INFO(kPipeline, "[webrtc] on-negotiation-needed fired");
  // Freed by freeHandle once the promise is released in offerCreated.
  auto *handle = new Handle{weak_from_this(), gst::ref(webrtcbin)};
  GstPromise *promise = gst_promise_new_with_change_func(offerCreated, handle, freeHandle);
  // Null options; the answer arrives in offerCreated.
  g_signal_emit_by_name(webrtcbin, "create-offer", nullptr, promise);
}

// Runs on a GStreamer thread. Any exception, including an empty serialisation, ends in an
// "offer_failed" outcome instead of leaving the callback.
void WhipSession::onOfferCreated(GstPromise *promise, GstElement *webrtcbin) {
  try {
    DescriptionPtr offer = readOffer(promise);
    std::string sdp = sdpText(offer.get());
    if (sdp.empty()) {
      throw tirn::Error("Failed to serialize SDP");
    }
    TIRN_LOG_INFO(kPipeline, "[webrtc] SDP offer created ({} bytes)", sdp.size());
    TIRN_LOG_DEBUG(kPipeline, "[webrtc] SDP offer:\n{}", sdp);
    TIRN_LOG_INFO(kPipeline, "[webrtc] SDP contains: m=video={}, m=audio={}",
                  contains(sdp, "m=video"), contains(sdp, "m=audio"));
    logRtcpFeedback("[webrtc] SDP offer", sdp);
    // No promise is given, so nothing waits for the local description; publish reads it back
    // later.
    g_signal_emit_by_name(webrtcbin, "set-local-description", offer.get(), nullptr);
    {
      std::lock_guard lock(mMutex);
      // When close has already run, the state is Closed and no POST is queued.
      if (mState != State::Waiting) {
        return; // closed before the offer came back
      }
      // Set before the task is posted, so beginPost finds Gathering when the task runs.
      mState = State::Gathering;
    }
    // The task keeps webrtcbin alive and the session only weakly.
    std::shared_ptr<GstElement> element(gst::ref(webrtcbin).release(), gst::ObjectUnref{});
    // The task holds webrtcbin strongly and the session weakly; a session destroyed before the
    // task runs means no POST is sent.
    asio::post(mRuntime.blocking, [weak = weak_from_this(), element, sdp = std::move(sdp)]() {
      if (std::shared_ptr<WhipSession> session = weak.lock()) {
        session->publish(element.get(), sdp);
      }
    });
  } catch (const std::exception &e) {
    TIRN_LOG_ERROR(kPipeline, "[webrtc] on_offer_created failed: {}", e.what());
    postOutcome(WhipOutcome::failed("offer_failed", e.what()));
  }
}

void WhipSession::onGatheringChanged() {
  // Notifying under the mutex means a waiter cannot miss it between checking the predicate and
  // sleeping.
  std::lock_guard lock(mMutex);
  mChanged.notify_all();
}

bool WhipSession::waitForGathering(GstElement *webrtcbin) {
  // True when gathering completes or close has run, and false after kIceWait (5000 ms) with
  // neither. Every wake-up re-reads ice-gathering-state.
  std::unique_lock lock(mMutex);
  // Woken by every gathering-state notification and by close().
  return mChanged.wait_for(lock, kIceWait,
                           [&] { return mState == State::Closed || gatheringComplete(webrtcbin); });
}

// ---- POST -------------------------------------------------------------------

bool WhipSession::beginPost() {
  std::lock_guard lock(mMutex);
  // Only Gathering moves on to Posting. After close (Closed) no POST is sent, and Posting tells
  // close to wait for the answer.
  if (mState != State::Gathering) {
    return false;
  }
  mState = State::Posting;
  return true;
}

void WhipSession::endPost(const std::optional<std::string> &resource) {
  std::lock_guard lock(mMutex);
  // A missing resource does not clear a stored one.
  if (resource) {
    mResource = resource;
  }
  // A Closed state is left as it is; only Posting becomes Settled.
  if (mState == State::Posting) {
    mState = State::Settled;
  }
  // Wakes close while it waits for the state to leave Posting.
  mChanged.notify_all();
}

// Runs on a blocking thread. Once beginPost has succeeded, every path reaches endPost, so a close
// waiting on Posting is always woken.
void WhipSession::publish(GstElement *webrtcbin, std::string offer) {
  PostVerdict verdict;
  try {
    if (!waitForGathering(webrtcbin)) {
      TIRN_LOG_WARN(kPipeline,
                    "[whip] ICE gathering did not complete within 5s; POSTing offer with "
                    "candidates gathered so far");
    }
    if (!beginPost()) {
      return; // the capture is stopping: nothing is sent
    }
    std::string body = localDescription(webrtcbin);
    if (body.empty()) {
      body = std::move(offer);
    }
    const std::string &url = mTarget.endpoint;
    TIRN_LOG_INFO(kPipeline, "[whip] POSTing SDP offer to {}", url);
    if (url.starts_with("https:")) {
      const whip::TrustRoots &roots = whip::builtInRoots();
      TIRN_LOG_INFO(kWhip,
                    "[whip] server checked against the built-in Mozilla root list of {} ({} "
                    "certificates)",
                    roots.date, roots.count);
    }
    try {
      // The client gets a pointer to mCancel, the flag close sets once it stops waiting.
      whip::Response response = whip::post(url, mTarget.token, body, {kPostTimeout, &mCancel, {}});
      TIRN_LOG_DEBUG(kWhip, "[whip] POST answered over HTTP/{}", response.httpVersion);
      // Only for the log; judgeResponse decides acceptance on its own.
      if (response.status == 200 || response.status == 201) {
        TIRN_LOG_INFO(kPipeline, "[whip] Got SDP answer ({} bytes), resource: {}",
                      response.body.size(),
                      whip::resolveLocation(response.location, url).value_or(""));
        logRtcpFeedback("[whip] SDP answer", response.body);
      }
      verdict = judgeResponse(response, url);
    } catch (const whip::HttpError &e) {
      verdict = judgeHttpError(e, url);
    }
  } catch (const std::exception &e) {
    // The runtime's threads must not unwind: the attempt still ends in one
    // outcome.
    verdict.failure =
        WhipOutcome::failed("whip_unreachable", std::string("WHIP POST failed: ") + e.what());
  }
  // endPost runs before the cancel check so that a resource reaches mResource and any waiting
  // close is woken.
  endPost(verdict.resource);
  // When mCancel is set, neither an outcome nor the answer follows.
  if (mCancel.load()) {
    return; // a stop is under way; it deletes what the POST created
  }
  if (verdict.failure) {
    postOutcome(*verdict.failure);
    return;
  }
  applyAnswer(webrtcbin, verdict.answer);
}

// ---- answer -----------------------------------------------------------------

void WhipSession::applyAnswer(GstElement *webrtcbin, const std::string &body) {
  // Every failure here ends in "whip_bad_answer"; nothing is handed to webrtcbin.
  SdpPtr sdp;
  {
    GstSDPMessage *raw = nullptr;
    gst_sdp_message_new(&raw);
    sdp.reset(raw);
  }
  // GStreamer's parser skips lines it does not know, so text without a
  // version line also "parses"; such a body is no session description.
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(body.data()), body.size(),
                                   sdp.get()) != GST_SDP_OK ||
      gst_sdp_message_get_version(sdp.get()) == nullptr) {
    postOutcome(
        WhipOutcome::failed("whip_bad_answer", "the answer is not SDP: Failed to parse buffer"));
    return;
  }
  // webrtcbin applies an answer that turns the video away and reports
  // success; the share would then send nothing.
  if (std::optional<std::string> refusal = videoRefusal(sdp.get())) {
    postOutcome(WhipOutcome::failed("whip_bad_answer", *refusal));
    return;
  }
  // The description takes the message over.
  DescriptionPtr answer(
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp.release()));
  // Released in answerApplied; the handle lives as long as the promise.
  auto *handle = new Handle{weak_from_this(), gst::ref(webrtcbin)};
  GstPromise *promise = gst_promise_new_with_change_func(answerApplied, handle, freeHandle);
  g_signal_emit_by_name(webrtcbin, "set-remote-description", answer.get(), promise);
  TIRN_LOG_INFO(kPipeline, "[whip] Remote description handed to webrtcbin");
}

// A reply with no "error" field, or no reply at all, counts as published.
void WhipSession::onAnswerApplied(GstPromise *promise) {
  GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) {
    postOutcome(
        WhipOutcome::failed("whip_bad_answer", "set-remote-description did not complete: " +
                                                   enumNick(GST_TYPE_PROMISE_RESULT, result)));
    return;
  }
  const GstStructure *reply = gst_promise_get_reply(promise);
  if (reply == nullptr || !gst_structure_has_field(reply, "error")) {
    postOutcome(WhipOutcome::ok());
    return;
  }
  GError *error = nullptr;
  std::string message = "unknown error";
  // An error that cannot be read keeps "unknown error"; the copied GError is freed after its
  // message is taken.
  if (gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error != nullptr) {
    message = error->message;
    g_clear_error(&error);
  }
  postOutcome(WhipOutcome::failed("whip_bad_answer", "webrtcbin refused the answer: " + message));
}

// ---- outcome ----------------------------------------------------------------

void WhipSession::postOutcome(const WhipOutcome &given) {
  // Same steps as post_outcome, but on the pipeline reference held since construction.
  WhipOutcome outcome = given;
  outcome.message = tirn::validUtf8(outcome.message);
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
  GstElement *element = mPipeline.get();
  if (!gst_element_post_message(element,
                                gst_message_new_application(GST_OBJECT(element), structure))) {
    TIRN_LOG_WARN(
        kPipeline,
        "[whip] could not post the WHIP outcome to the bus (pipeline already torn down?)");
  }
}

// ---- close ------------------------------------------------------------------

void WhipSession::close(std::chrono::milliseconds grace) {
  // A second call returns at once. The DELETE runs after the lock is released, because it can
  // block for up to 5 s. For grace 2000 ms with an answer at 800 ms, endPost sets Settled and
  // stores the resource, and close then deletes it.
  std::optional<std::string> resource;
  {
    std::unique_lock lock(mMutex);
    if (mState == State::Closed) {
      return;
    }
    // A POST on the wire may create a session on the server any moment
    // now: wait for its answer so that the session is deleted too.
    if (mState == State::Posting &&
        !mChanged.wait_for(lock, grace, [&] { return mState != State::Posting; })) {
      mCancel = true;
      TIRN_LOG_WARN(kWhip,
                    "[whip] the POST had no answer {} ms after the stop; cancelled (a session "
                    "the server still creates is left to expire there)",
                    grace.count());
    }
    // Set on every path, so a publish still running skips its outcome and the answer.
    mCancel = true;
    mState = State::Closed;
    // Taken out under the lock, so only one caller gets to delete it.
    resource = std::exchange(mResource, std::nullopt);
    mChanged.notify_all();
  }
  if (resource) {
    try {
      deleteResource(*resource);
    } catch (const tirn::Error &e) {
      TIRN_LOG_WARN(kPipeline, "[pipeline] WHIP DELETE failed: {}", e.message());
    }
  }
}

// Mirrors whip_delete with mTarget.token; no cancel flag is passed, so only the 5 s timeout bounds
// it.
void WhipSession::deleteResource(const std::string &url) {
  TIRN_LOG_INFO(kWhip, "[whip] DELETE → {}", url);
  whip::Response response;
  try {
    response = whip::del(url, mTarget.token, {kDeleteTimeout, nullptr, {}});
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
