/*
 * Builds and owns the GStreamer graph for one capture. build() takes the tail of the video-source
 * chain and creates the frame-repeat element, a one-buffer leaky queue, a profile caps filter, the
 * payloader and a configured webrtcbin. It adds them to a fresh pipeline and links them in that
 * order. It then hangs a key-frame probe on the encoder, links the payloader into a webrtcbin
 * request pad, and lets the optional audio branch join the same webrtcbin. start() and stop() move
 * the pipeline between PLAYING and NULL and record this in mState, which the destructor reads to
 * bring an unstopped pipeline to NULL.
 */
#include "pipeline/capture_pipeline.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "audio/audio_branch.hpp"
#include "capture/sources.hpp"
#include "log.hpp"
#include "pipeline/framerepeat.hpp"
#include "pipeline/gst_build.hpp"
#include "pipeline/offer_media.hpp"
#include "pipeline/video_source.hpp"
#include "tirn/error.hpp"

namespace tirncap {
namespace {

using log::kPipeline;
using pipeline::addAll;
using pipeline::gstError;
using pipeline::linkChain;
using pipeline::make;
using pipeline::parseCaps;

// A public STUN server unless the setting says otherwise; empty means none.
constexpr const char *kStunVariable = "TIRNCAP_STUN_SERVER";
// Used only when the variable is absent; a variable set to an empty string yields an empty server
// and no STUN at all.
constexpr const char *kDefaultStunServer = "stun://stun.l.google.com:19302";

// A key-frame request from the receiver travels upstream through the encoder
// as a custom event; on an idle screen the encoder has no frame to turn into
// that key frame, so the frame-repeat element re-emits its last one at once.
GstPadProbeReturn onEncoderUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer framerepeat) {
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM &&
      gst_event_has_name(event, "GstForceKeyUnit")) {
    framerepeat::kick(GST_ELEMENT(framerepeat));
  }
  // The event always continues upstream to the encoder; the probe only adds the kick.
  return GST_PAD_PROBE_OK;
}

void addKeyframeFastPath(GstElement *encoder, GstElement *framerepeatElement) {
  gst::PadPtr src(gst_element_get_static_pad(encoder, "src"));
  if (!src) {
    TIRN_LOG_WARN(kPipeline, "[pipeline] encoder has no src pad — keyframe fast-path disabled");
    return;
  }
  // The probe holds its own reference to the frame-repeat element, released by gst_object_unref
  // when the probe goes away, so the callback's pointer stays valid.
  gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onEncoderUpstreamEvent,
                    gst_object_ref(framerepeatElement), gst_object_unref);
}

// Links the payloader to a new request pad of webrtcbin and returns that pad.
gst::PadPtr linkToWebrtc(GstElement *pay, GstElement *webrtcbin) {
  gst::PadPtr src(gst_element_get_static_pad(pay, "src"));
  if (!src) {
    throw tirn::Error("rtppay has no src pad");
  }
  // Each request on the "sink_%u" template creates a new numbered pad.
  gst::PadPtr sink(gst_element_request_pad_simple(webrtcbin, "sink_%u"));
  if (!sink) {
    throw tirn::Error("webrtcbin: failed to request sink pad");
  }
  GstPadLinkReturn result = gst_pad_link(src.get(), sink.get());
  if (GST_PAD_LINK_FAILED(result)) {
    throw gstError("Failed to link rtppay → webrtcbin", gst_pad_link_get_name(result));
  }
  // The caller's reference is dropped at the end of build(); the pad itself stays on webrtcbin.
  return sink;
}

// The webrtcbin pad the audio payloader feeds.
gst::PadPtr audioSinkPad(GstElement *bin) {
  gst::ElementPtr pay(gst_bin_get_by_name(GST_BIN(bin), "opus-pay"));
  gst::PadPtr src(pay ? gst_element_get_static_pad(pay.get(), "src") : nullptr);
  // Each step tolerates a missing element or pad, so a missing "opus-pay" or an unlinked pad
  // yields an empty pointer rather than an exception.
  return gst::PadPtr(src ? gst_pad_get_peer(src.get()) : nullptr);
}

gst::ElementPtr makeWebrtcbin() {
  auto webrtcbin = make("webrtcbin", "webrtcbin", "Failed to create webrtcbin");
  // max-bundle carries video and audio over one transport.
  gst_util_set_object_arg(G_OBJECT(webrtcbin.get()), "bundle-policy", "max-bundle");
  const char *stun = std::getenv(kStunVariable);
  std::string server = stun != nullptr ? stun : kDefaultStunServer;
  if (!server.empty()) {
    g_object_set(webrtcbin.get(), "stun-server", server.c_str(), nullptr);
  }
  // libnice looks for a UPnP gateway before it reports gathering complete;
  // a screen share publishes to a server and has no use for port mappings.
  GstObject *ice = nullptr;
  // Every lookup is checked because the ice-agent, its agent and the upnp property may each be
  // absent; both references taken by g_object_get are released.
  g_object_get(webrtcbin.get(), "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    GObject *agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
      g_object_get(ice, "agent", &agent, nullptr);
    }
    if (agent != nullptr) {
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp") != nullptr) {
        g_object_set(agent, "upnp", FALSE, nullptr);
      }
      g_object_unref(agent);
    }
    gst_object_unref(ice);
  }
  return webrtcbin;
}

void addAudio(GstElement *bin, GstElement *webrtcbin, const CaptureConfig &config, bool &audio) {
  // Any mode other than System only logs, and `audio` stays false.
  if (config.audio != AudioMode::System) {
    TIRN_LOG_INFO(kPipeline, "[pipeline] Audio disabled (--audio {})", config.audio_option);
    return;
  }
  try {
    audio::buildAudioBranch(bin, webrtcbin, config.source, config.source_type == SourceType::Window,
                            config.exclude_pid);
    TIRN_LOG_INFO(kPipeline, "[pipeline] Audio branch added successfully");
    // Set only after the branch is built; on any exception it stays false and the capture goes on
    // with video alone.
    audio = true;
  } catch (const std::exception &e) {
    TIRN_LOG_WARN(kPipeline, "[pipeline] Audio branch setup failed (continuing without audio): {}",
                  e.what());
  }
}

} // namespace

std::shared_ptr<CapturePipeline> CapturePipeline::build(const CaptureConfig &config,
                                                        pipeline::EncoderChoice encoder) {
  gst::CharPtr version(gst_version_string());
  TIRN_LOG_INFO(kPipeline, "[pipeline] GStreamer version: {}", version.get());

  // The bin owns every element added to it; on any failure below dropping
  // the bin releases them, and the encoder Ptr releases the encoder.
  gst::ElementPtr bin = gst::ref(gst_pipeline_new("tirncap"));
  if (!bin) {
    throw tirn::Error("Failed to create pipeline");
  }
  // The returned element is the last of the source chain and is already in the bin; it is borrowed
  // here, not owned.
  GstElement *tail = pipeline::buildVideoSource(bin.get(), config);

  GstElement *enc = encoder.element.get();
  TIRN_LOG_INFO(kPipeline, "[pipeline] Encoder: {} (hardware H.264), RTP payloader: {}",
                encoder.name, encoder.payloader);
  // Settings go onto the encoder before it joins the bin or is linked.
  pipeline::applyLowLatency(enc, encoder.name);

  gst::ElementPtr repeat = gst::ref(framerepeat::create("framerepeat"));
  if (!repeat) {
    throw tirn::Error("Failed to create framerepeat");
  }
  auto queue = make("queue", "enc-queue", "Failed to create encoder queue");
  // Byte and time limits of 0 leave only the one-buffer bound; with leaky downstream the older
  // buffer is dropped, so a slow encoder gets the newest frame instead of a backlog.
  g_object_set(queue.get(), "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
               guint64{0}, nullptr);
  gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
  auto profile =
      parseCaps("video/x-h264,profile=constrained-baseline", "Failed to parse H.264 profile caps");
  auto profileFilter = make("capsfilter", "h264-caps", "Failed to create H.264 profile capsfilter");
  g_object_set(profileFilter.get(), "caps", profile.get(), nullptr);
  auto pay = make(encoder.payloader.c_str(), "pay", "Failed to create " + encoder.payloader);
  if (encoder.payloader == "rtph264pay") {
    // -1 makes rtph264pay send its parameter sets with every IDR frame, so a receiver that joins
    // late or loses packets can decode from the next key frame.
    g_object_set(pay.get(), "config-interval", -1, nullptr);
  }
  auto webrtcbin = makeWebrtcbin();

  // Added in a separate call, so a failure here carries its own message.
  addAll(bin.get(), {repeat.get()}, "Failed to add framerepeat to pipeline");
  addAll(bin.get(), {queue.get(), enc, profileFilter.get(), pay.get(), webrtcbin.get()},
         "Failed to add elements");
  // Elements link only within one bin, so this follows both addAll calls.
  linkChain({tail, repeat.get(), queue.get(), enc, profileFilter.get(), pay.get()},
            "Failed to link video → framerepeat → queue → encoder → caps → payloader");
  // Needs the encoder and the frame-repeat element in place; a missing encoder src pad only
  // disables this path.
  addKeyframeFastPath(enc, repeat.get());
  gst::PadPtr videoSink = linkToWebrtc(pay.get(), webrtcbin.get());
  fixOfferMedia(videoSink.get(), kVideoMedia);

  bool audio = false;
  addAudio(bin.get(), webrtcbin.get(), config, audio);
  if (audio) {
    // The audio pad is found through the payloader's name in the bin, not through anything
    // buildAudioBranch hands back.
    fixOfferMedia(audioSinkPad(bin.get()).get(), kAudioMedia);
  }

  // The constructor is private, so the object is created with new inside this member rather than
  // through make_shared.
  return std::shared_ptr<CapturePipeline>(
      new CapturePipeline(std::move(bin), webrtcbin.get(), audio));
}

// gst_element_get_bus returns a new reference, which mBus holds for the object's lifetime.
CapturePipeline::CapturePipeline(gst::ElementPtr pipeline, GstElement *webrtcbin, bool audio)
    : mPipeline(std::move(pipeline)), mBus(gst_element_get_bus(mPipeline.get())),
      mWebrtcbin(webrtcbin), mAudio(audio) {
  if (!mBus) {
    // Every GstPipeline has a bus; without one nothing could be reported.
    g_error("pipeline has no bus");
  }
}

CapturePipeline::~CapturePipeline() {
  // A pipeline never stopped, or one whose start() failed, is brought to NULL here before
  // mPipeline releases the bin.
  if (mState.load() != State::Stopped) {
    gst_element_set_state(mPipeline.get(), GST_STATE_NULL);
  }
}

void CapturePipeline::start() {
  if (gst_element_set_state(mPipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    throw tirn::Error("Failed to set pipeline to Playing");
  }
  // Recorded only after the change did not fail; if start() throws, the state stays Built and the
  // destructor still sets NULL.
  mState = State::Playing;
  TIRN_LOG_INFO(kPipeline, "[pipeline] Pipeline set to Playing (audio={})", mAudio);
}

void CapturePipeline::stop() {
  TIRN_LOG_INFO(kPipeline, "[pipeline] Stopping pipeline...");
  // Recorded before the state change, so even when it throws the destructor does not try NULL
  // again.
  mState = State::Stopped;
  if (gst_element_set_state(mPipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
    throw tirn::Error("Failed to set pipeline to Null");
  }
  TIRN_LOG_INFO(kPipeline, "[pipeline] Pipeline stopped.");
}

} // namespace tirncap
