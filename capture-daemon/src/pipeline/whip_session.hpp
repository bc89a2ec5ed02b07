// One WHIP publish, from webrtcbin's request for negotiation to the DELETE
// of the server's session: the one offer, ICE gathered into it (bounded),
// one POST, the answer handed back to webrtcbin, and one outcome posted on
// the pipeline's bus (the "tirncap-whip-outcome" application message).
//
// Threading: the webrtcbin handlers and promise callbacks run on GStreamer
// threads and never block on the network; the POST runs on the runtime's
// blocking threads; close() runs on the stopping thread and may block for a
// bounded time. Handlers hold only weak references to the session; the
// capture run holds the one strong reference.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "pipeline/gst_ptr.hpp"
#include "pipeline/runtime.hpp"
#include "pipeline/whip_verdict.hpp"

namespace tirncap {

class WhipSession : public std::enable_shared_from_this<WhipSession> {
public:
  enum class State {
    Waiting,   // no offer yet
    Gathering, // offer made, ICE gathering before the POST
    Posting,   // the POST is on the wire
    Settled,   // the POST has its answer (or failed); nothing more is sent
    Closed,    // close() ran; the session's resource, if any, is deleted
  };

  struct Target {
    std::string endpoint; // "{server}/{path}/{channel}"
    std::string token;
  };

  // Connects the negotiation handlers on `webrtcbin`, a child of `pipeline`
  // (the bus the outcome goes to). Call before the pipeline plays.
  static std::shared_ptr<WhipSession> attach(GstElement *pipeline, GstElement *webrtcbin,
                                             Target target, RuntimeHandle runtime);

  // Ends the publish and deletes the server's session. A POST on the wire is
  // given up to `grace` to come back, so that a session it creates is
  // deleted too; past that it is cancelled with a warning. Blocks for the
  // DELETE. Later calls do nothing.
  void close(std::chrono::milliseconds grace);

  // The server's session location, when one is known.
  std::optional<std::string> resource() const;
  State state() const;

  // Logs the outcome and posts it as an application message on the pipeline.
  void postOutcome(const WhipOutcome &outcome);

  // Called by the handlers; public for the trampolines only.
  void onNegotiationNeeded(GstElement *webrtcbin);
  void onOfferCreated(GstPromise *promise, GstElement *webrtcbin);
  void onGatheringChanged();
  void onAnswerApplied(GstPromise *promise);

  ~WhipSession();
  WhipSession(const WhipSession &) = delete;
  WhipSession &operator=(const WhipSession &) = delete;

private:
  WhipSession(GstElement *pipeline, Target target, RuntimeHandle runtime);

  void publish(GstElement *webrtcbin, std::string offer);
  bool waitForGathering(GstElement *webrtcbin);
  void applyAnswer(GstElement *webrtcbin, const std::string &sdp);
  // Moves Gathering → Posting unless a close came first.
  bool beginPost();
  // Ends the POST: stores the resource, moves to Settled, wakes close().
  void endPost(const std::optional<std::string> &resource);
  void deleteResource(const std::string &url);

  const gst::ElementPtr mPipeline;
  const Target mTarget;
  const RuntimeHandle mRuntime;

  std::atomic<bool> mOfferStarted{false}; // the one-shot negotiation flag
  std::atomic<bool> mCancel{false};       // set by close(); ends a POST at once

  mutable std::mutex mMutex;        // guards mState and mResource; never held across a request
  std::condition_variable mChanged; // state changes and ICE gathering progress
  State mState = State::Waiting;
  std::optional<std::string> mResource;
};

// Logs "{what} rtcp-fb: nack-pli=.., ccm-fir=.." for an offer or answer.
void logRtcpFeedback(const char *what, std::string_view sdp);

} // namespace tirncap
