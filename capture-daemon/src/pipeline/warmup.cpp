#include "pipeline/warmup.hpp"

#include <cstdlib>
#include <string_view>

#include <asio/post.hpp>
#include <gst/gst.h>

#include "log.hpp"
#include "whip.hpp"

namespace tirncap::pipeline {
namespace {

// Plugins the pipeline build and then the offer load on first use, in that
// order. GStreamer loads one plugin at a time process-wide, so loading them
// ahead in the order they are needed keeps the build from waiting behind a
// plugin only the offer needs (srtp runs its cipher self-tests as it
// loads). Names missing on a platform are skipped.
constexpr const char *kPipelinePlugins[] = {"coreelements", "rtp",  "rtpmanager",
                                            "webrtc",       "srtp", "nice"};

void preloadPlugins() {
  for (const char *name : kPipelinePlugins) {
    if (GstPlugin *plugin = gst_plugin_load_by_name(name)) {
      gst_object_unref(plugin);
    } else {
      TIRN_LOG_DEBUG(log::kPipeline, "[pipeline] warm-up: no plugin \"{}\"", name);
    }
  }
}

// The DTLS elements generate their RSA-2048 certificate once per process, in
// the constructor of the first one; that is the largest single piece of work
// of a start (0.1 to 0.3 s of processor time) and the offer waits for it.
// GStreamer 1.22 does so even when a PEM certificate is handed over later, so
// creating one element early is the only way to overlap it with the rest of
// the start. Its plugin is loaded before anything else is, so the generation
// starts without waiting for another plugin to load; the other plugins
// follow once it runs.
void warmCertificate(asio::thread_pool &blocking) {
  if (GstPlugin *plugin = gst_plugin_load_by_name("dtls")) {
    gst_object_unref(plugin);
  }
  asio::post(blocking, [] { preloadPlugins(); });
  if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr)) {
    gst_object_unref(gst_object_ref_sink(dtls));
  }
}

} // namespace

void warmUp(asio::thread_pool &blocking) {
  const char *setting = std::getenv(kWarmupVariable);
  if (setting != nullptr && std::string_view(setting) == "0") {
    TIRN_LOG_INFO(log::kPipeline, "[pipeline] start-up warm-up off ({}=0)", kWarmupVariable);
    return;
  }
  asio::post(blocking, [&blocking] { warmCertificate(blocking); });
  asio::post(blocking, [] { whip::prepare(); });
}

} // namespace tirncap::pipeline
