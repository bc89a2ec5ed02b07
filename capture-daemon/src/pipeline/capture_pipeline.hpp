// The GStreamer pipeline of one capture run: video source → NV12 at the
// requested size → frame repeat → one-buffer leaky queue → hardware H.264 →
// RTP → webrtcbin, plus the optional Opus branch into the same webrtcbin.
//
// The graph only: the WHIP publish that webrtcbin drives is a WhipSession of
// its own. The capture run holds the one reference. GStreamer must be
// initialised before build().
#pragma once

#include <atomic>
#include <memory>

#include <gst/gst.h>

#include "config.hpp"
#include "pipeline/encoder.hpp"
#include "pipeline/gst_ptr.hpp"

namespace tirncap {

class CapturePipeline : public std::enable_shared_from_this<CapturePipeline> {
public:
  enum class State { Built, Playing, Stopped };

  // Builds the whole graph in NULL state. Takes the encoder element
  // (released on failure). Throws tirn::Error with the failing step's
  // message and its causes.
  static std::shared_ptr<CapturePipeline> build(const CaptureConfig &config,
                                                pipeline::EncoderChoice encoder);

  ~CapturePipeline();
  CapturePipeline(const CapturePipeline &) = delete;
  CapturePipeline &operator=(const CapturePipeline &) = delete;

  // Sets the pipeline to PLAYING. Throws "Failed to set pipeline to Playing".
  void start();

  // The pipeline's bus (borrowed; lives as long as this object).
  GstBus *bus() const { return mBus.get(); }

  // Sets the pipeline to NULL. Throws "Failed to set pipeline to Null".
  void stop();

  GstElement *pipeline() const { return mPipeline.get(); }
  // The pipeline's "webrtcbin" child (borrowed).
  GstElement *webrtcbin() const { return mWebrtcbin; }
  bool audio() const { return mAudio; }

private:
  CapturePipeline(gst::ElementPtr pipeline, GstElement *webrtcbin, bool audio);

  const gst::ElementPtr mPipeline;
  const gst::BusPtr mBus;
  GstElement *const mWebrtcbin; // owned by mPipeline
  const bool mAudio;

  std::atomic<State> mState{State::Built}; // written by start/stop (run thread)
};

} // namespace tirncap
