// The GStreamer pipeline of one capture run: video source → NV12 at the
// requested size → frame repeat → one-buffer leaky queue → hardware H.264 →
// RTP → webrtcbin, plus the optional Opus branch into the same webrtcbin.
//
// Ownership: the capture run holds the one strong reference; every webrtcbin
// signal handler and promise callback holds only a weak one and does nothing
// once the object is gone. build() must run on a runtime thread or the thread
// that owns the runtime (it keeps the runtime handle for the WHIP publish).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gst/gst.h>

#include "config.hpp"
#include "pipeline/encoder.hpp"
#include "pipeline/gst_ptr.hpp"
#include "pipeline/runtime.hpp"

namespace tirncap {

class CapturePipeline : public std::enable_shared_from_this<CapturePipeline> {
public:
  enum class State { Built, Playing, Stopped };

  // Builds the whole graph in NULL state and connects the negotiation
  // handlers. Takes the encoder element (released on failure). Throws
  // tirn::Error with the failing step's message and its causes.
  static std::shared_ptr<CapturePipeline>
  build(const CaptureConfig &config, pipeline::EncoderChoice encoder, RuntimeHandle runtime);

  ~CapturePipeline();
  CapturePipeline(const CapturePipeline &) = delete;
  CapturePipeline &operator=(const CapturePipeline &) = delete;

  // Sets the pipeline to PLAYING. Throws "Failed to set pipeline to Playing".
  void start();

  // The pipeline's bus (borrowed; lives as long as this object).
  GstBus *bus() const { return mBus.get(); }

  // Deletes the WHIP session when one was stored, then sets the pipeline to
  // NULL. Blocks for the DELETE. Throws "Failed to set pipeline to Null". A
  // second call sends no DELETE.
  void stop();

  const CaptureConfig &config() const { return mConfig; }
  const RuntimeHandle &runtime() const { return mRuntime; }
  GstElement *pipeline() const { return mPipeline.get(); }
  bool audio() const { return mAudio; }

  // The WHIP session resource location.
  void storeResource(std::string location);
  std::optional<std::string> takeResource();

  // Set once by the first negotiation request; later ones see it set.
  std::atomic<bool> &offerStarted() { return mOfferStarted; }

  // Wakes waitIceGatheringComplete(); called on every gathering-state change.
  void notifyIceGathering();
  // Waits until webrtcbin reports gathering complete, for at most `polls`
  // periods of `period`; true when it completed.
  bool waitIceGatheringComplete(GstElement *webrtcbin, int polls, std::chrono::milliseconds period);

private:
  CapturePipeline(const CaptureConfig &config, RuntimeHandle runtime, gst::ElementPtr pipeline,
                  bool audio);

  const CaptureConfig mConfig;
  const RuntimeHandle mRuntime;
  const gst::ElementPtr mPipeline;
  const gst::BusPtr mBus;
  const bool mAudio;

  std::atomic<State> mState{State::Built}; // written by start/stop (run thread)

  std::mutex mResourceMutex; // guards mResource; never held across a request
  std::optional<std::string> mResource;

  std::atomic<bool> mOfferStarted{false}; // negotiation handler's one-shot flag

  std::mutex mIceMutex; // pairs with mIceChanged
  std::condition_variable mIceChanged;
};

} // namespace tirncap
