/*
 * Builds the video branch from one of two sources: a test pattern when config.synthetic is set,
 * otherwise the platform's screen source. Either way it returns the capsfilter at the branch's
 * tail. The test pattern is a live videotestsrc, converted to NV12 at the size syntheticCaps
 * settles on.
 */
#include "pipeline/video_source.hpp"

#include "log.hpp"
#include "pipeline/gst_build.hpp"
#include "pipeline/video_caps.hpp"
#include "tirn/error.hpp"

namespace tirncap::pipeline {
namespace {

using log::kPipeline;

GstElement *buildSyntheticVideo(GstElement *bin, const CaptureConfig &config) {
  SyntheticCaps caps = syntheticCaps(config.width, config.height, config.fps);
  auto src = make("videotestsrc", "video-src", "Failed to create videotestsrc");
  // Live, so frames are paced by the clock like a capture rather than produced as fast as
  // possible.
  g_object_set(src.get(), "is-live", TRUE, nullptr);
  auto convert = make("videoconvert", "video-convert", "Failed to create videoconvert");
  auto parsed = parseCaps(caps.caps, "Failed to parse synthetic NV12 caps");
  auto filter = make("capsfilter", "video-caps", "Failed to create synthetic capsfilter");
  g_object_set(filter.get(), "caps", parsed.get(), nullptr);
  addAll(bin, {src.get(), convert.get(), filter.get()}, "Failed to add synthetic video elements");
  linkChain({src.get(), convert.get(), filter.get()}, "Failed to link synthetic video branch");
  TIRN_LOG_INFO(kPipeline, "[pipeline] Video: synthetic videotestsrc {}x{}@{} → NV12", caps.width,
                caps.height, caps.fps);
  return filter.get();
}

} // namespace

GstElement *buildVideoSource(GstElement *bin, const CaptureConfig &config) {
  try {
    return config.synthetic ? buildSyntheticVideo(bin, config) : buildScreenVideo(bin, config);
  } catch (const SourceRefused &) {
    throw;
  } catch (const std::exception &e) {
    throw tirn::Error::context("Failed to build video source branch", e);
  }
}

} // namespace tirncap::pipeline
