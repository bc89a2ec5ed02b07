// Start-up work taken off the road to "ready": run on spare threads while
// the encoder is probed and the pipeline built.
#pragma once

#include <asio/thread_pool.hpp>

namespace tirncap::pipeline {

// Environment switch: "0" turns the warm-up off (the plain start, kept for
// comparing start-up figures).
inline constexpr const char *kWarmupVariable = "TIRNCAP_WARMUP";

// Posts the warm-up tasks to `blocking` unless the switch turns them off.
// GStreamer must be initialised. Nothing waits for the tasks: whatever they
// have not finished when the pipeline needs it, the pipeline does itself
// (GStreamer serialises plugin loading and the certificate's creation).
void warmUp(asio::thread_pool &blocking);

} // namespace tirncap::pipeline
