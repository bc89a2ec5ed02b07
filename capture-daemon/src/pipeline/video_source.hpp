// The video source branch of the capture graph: the screen (or the test
// pattern) converted to NV12 at the requested size, ending in the capsfilter
// named "video-caps". The screen source is one file per platform, picked by
// CMake; the test pattern is the same everywhere.
#pragma once

#include <gst/gst.h>

#include "config.hpp"
#include "tirn/error.hpp"

namespace tirncap::pipeline {

// The screen source cannot keep the capture to what was picked (its element
// lacks the property or capture method that would): capturing anyway would
// send more than the user chose to share, so nothing is built. message()
// names what is missing; the run reports it like a source that cannot start.
class SourceRefused : public tirn::Error {
public:
  using tirn::Error::Error;
};

// Adds the branch to `bin` and returns its tail (owned by the bin). Throws
// tirn::Error "Failed to build video source branch" with the failing step,
// or SourceRefused as it is (then `bin` holds none of the branch).
GstElement *buildVideoSource(GstElement *bin, const CaptureConfig &config);

// The platform's screen source for config.source / config.source_type.
GstElement *buildScreenVideo(GstElement *bin, const CaptureConfig &config);

} // namespace tirncap::pipeline
