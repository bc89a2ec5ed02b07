#include "pipeline/warmup.hpp"

#include <cstdlib>
#include <string_view>

#include <asio/post.hpp>
#include <gst/gst.h>

#include "log.hpp"

namespace tirncap::pipeline {
namespace {

// The DTLS elements generate their RSA-2048 certificate once per process, in
// the constructor of the first one; under load that takes 0.1 to several
// seconds and the offer waits for it. GStreamer 1.22 does so even when a PEM
// certificate is handed over later, so creating one element early is the
// only way to overlap it with the rest of the start.
void warmCertificate() {
  if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr)) {
    gst_object_unref(gst_object_ref_sink(dtls));
  }
}

// Plugins the WebRTC side loads on first use, most of them only once the
// offer is under way; loading them here overlaps them with the encoder probe.
// Names missing on a platform are skipped.
constexpr const char *kWebrtcPlugins[] = {"webrtc", "rtpmanager", "rtp", "srtp", "nice"};

void preloadPlugins() {
  for (const char *name : kWebrtcPlugins) {
    if (GstPlugin *plugin = gst_plugin_load_by_name(name)) {
      gst_object_unref(plugin);
    } else {
      TIRN_LOG_DEBUG(log::kPipeline, "[pipeline] warm-up: no plugin \"{}\"", name);
    }
  }
}

} // namespace

void warmUp(asio::thread_pool &blocking) {
  const char *setting = std::getenv(kWarmupVariable);
  if (setting != nullptr && std::string_view(setting) == "0") {
    TIRN_LOG_INFO(log::kPipeline, "[pipeline] start-up warm-up off ({}=0)", kWarmupVariable);
    return;
  }
  asio::post(blocking, [] { warmCertificate(); });
  asio::post(blocking, [] { preloadPlugins(); });
}

} // namespace tirncap::pipeline
