// The video source branch of the capture graph: the screen (or the test
// pattern) converted to NV12 at the requested size, ending in the capsfilter
// named "video-caps". The screen source is one file per platform, picked by
// CMake; the test pattern is the same everywhere.
#pragma once

#include <gst/gst.h>

#include "config.hpp"

namespace tirncap::pipeline {

// Adds the branch to `bin` and returns its tail (owned by the bin). Throws
// tirn::Error "Failed to build video source branch" with the failing step.
GstElement *buildVideoSource(GstElement *bin, const CaptureConfig &config);

// The platform's screen source for config.source / config.source_type.
GstElement *buildScreenVideo(GstElement *bin, const CaptureConfig &config);

} // namespace tirncap::pipeline
