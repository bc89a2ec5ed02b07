/*
 * Receives a WHIP publish. The HTTP thread calls handle, which checks the bearer token. A POST of
 * an SDP offer makes answer build a pipeline around webrtcbin, wait for ICE gathering and return
 * the answer, with a Location naming the new resource. A DELETE of that resource calls endSession.
 * When webrtcbin adds pads, RTP chains are attached for H.264 video and Opus audio, and callbacks
 * on GStreamer's streaming threads update the stats, the latest picture and the PCM store. Two
 * locks divide the state: sessionMutex guards pipeline and resource and is taken before mutex,
 * which guards whatever the media threads report and the public accessors copy out.
 */
#include "whip_receiver.hpp"

#include "http_server.hpp"
#include "picture.hpp"

#include <tirn/error.hpp>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <thread>

namespace tirn::check {
namespace {

// Twenty seconds of interleaved samples at kAudioRate over kAudioChannels; onPcm stops appending
// once a buffer would pass this.
constexpr std::size_t kAudioLimit = 20 * WhipReceiver::kAudioRate * WhipReceiver::kAudioChannels;
// The decoded frame rate is measured over the decode times of the last two seconds.
constexpr std::int64_t kRateWindowMs = 2000;

std::string lowerAscii(std::string text) {
  for (auto &c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Makes 16 zero-padded hex digits from one 64-bit draw, plus the terminator that snprintf needs.
// The generator is seeded once, on first use.
std::string resourceId() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// Waits for a promise and hands back its reply (owned by the promise).
const GstStructure *waitReply(GstPromise *promise, const char *what) {
  // Anything other than a reply, such as an interrupted or expired promise, is an error. A reply
  // carrying an "error" field is turned into a tirn::Error with its message. The returned
  // structure may be null, and it dies with the promise, so callers read it before unreffing.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
    throw tirn::Error(std::string(what) + " did not complete");
  const GstStructure *reply = gst_promise_get_reply(promise);
  if (reply && gst_structure_has_field(reply, "error")) {
    GError *error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw tirn::Error(std::string(what) + " failed", {text});
  }
  return reply;
}

// No UPnP gateway search: libnice would send it to the local network and
// hold back "gathering complete" for it; the receiver needs no port mapping.
void noUpnp(GstElement *webrtc) {
  // Both properties are looked up by name first, so an ICE agent or libnice build without them is
  // left as it is.
  GstObject *ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice)
    return;
  GObject *agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  if (agent) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
      g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
  }
  gst_object_unref(ice);
}

GstElement *make(const char *factory, const char *name = nullptr) {
  GstElement *element = gst_element_factory_make(factory, name);
  // Each element needed by a chain goes through here, so a missing plugin surfaces as a
  // tirn::Error naming it.
  if (!element)
    throw tirn::Error(std::string("the GStreamer element ") + factory + " is missing");
  return element;
}

} // namespace

const std::vector<std::string> &decoderCandidates() {
  // (openh264dec last: it rejects every picture of the daemon's stream
  // here, where avdec_h264 decodes it.)
  static const std::vector<std::string> names = {"d3d11h264dec", "nvh264dec", "qsvh264dec",
                                                 "avdec_h264", "openh264dec"};
  return names;
}

// Each name is tried in order. A factory that is not registered goes to "missing". An element that
// cannot be created or will not reach READY goes to "failed". The first one that reaches READY is
// returned with an empty problem, and the probe element is set back to NULL and released either
// way. If none opens, factory stays empty and problem lists both groups; an empty candidate list
// gives only the first sentence.
DecoderChoice chooseDecoder(const std::vector<std::string> &candidates) {
  DecoderChoice choice;
  std::vector<std::string> missing, failed;
  for (const auto &name : candidates) {
    GstElementFactory *factory = gst_element_factory_find(name.c_str());
    if (!factory) {
      missing.push_back(name);
      continue;
    }
    GstElement *element = gst_element_factory_create(factory, nullptr);
    gst_object_unref(factory);
    const bool opens =
        element && gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    if (element) {
      gst_element_set_state(element, GST_STATE_NULL);
      gst_object_unref(element);
    }
    if (opens) {
      choice.factory = name;
      return choice;
    }
    failed.push_back(name);
  }
  auto join = [](const std::vector<std::string> &list) {
    std::string text;
    for (const auto &n : list)
      text += (text.empty() ? "" : ", ") + n;
    return text;
  };
  choice.problem = "no H.264 decoder in this GStreamer can run here";
  if (!missing.empty()) {
    choice.problem += "; not registered: " + join(missing);
    if (std::find(missing.begin(), missing.end(), "d3d11h264dec") != missing.end())
      choice.problem += " (the Direct3D 11 decoder registers only where the graphics driver "
                        "offers H.264 video decoding)";
  }
  if (!failed.empty())
    choice.problem += "; registered but would not open: " + join(failed);
  return choice;
}

// The steady clock in milliseconds: the same clock stamps every time in ReceiverStats and the
// "now" the program reports.
std::int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct WhipReceiver::Impl {
  Options options;
  DecoderChoice decoder;
  std::unique_ptr<HttpServer> server;

  // The session: used by the HTTP thread and the destructor only.
  std::mutex sessionMutex;
  // Null when no session runs; pipeline and resource are set and cleared together.
  GstElement *pipeline = nullptr;
  std::string resource;

  // What the media threads report; guarded by `mutex`.
  mutable std::mutex mutex;
  ReceiverStats stats;
  std::optional<Image> picture;
  std::vector<float> audio;
  // Decode times within kRateWindowMs of the newest, oldest first.
  std::deque<std::int64_t> decodedTimes;
  bool watching = false;
  int watchX = 0, watchY = 0, watchMargin = 0;
  std::uint32_t watchColour = 0;

  HttpResponse handle(const HttpRequest &request);
  std::string answer(const std::string &offerText);
  void endSession();

  static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer self);
  void addVideo(GstBin *bin, GstPad *pad);
  void addAudio(GstBin *bin, GstPad *pad);
  static GstPadProbeReturn onAccessUnit(GstPad *, GstPadProbeInfo *info, gpointer self);
  static GstFlowReturn onPicture(GstAppSink *sink, gpointer self);
  static GstFlowReturn onPcm(GstAppSink *sink, gpointer self);
  static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer self);
};

HttpResponse WhipReceiver::Impl::handle(const HttpRequest &request) {
  const std::string &prefix = options.prefix;
  const std::string resources = prefix + "/resource/";
  HttpResponse response;
  // Every request is refused 401 before its path is looked at.
  if (request.header("authorization") != "Bearer " + options.token) {
    response.status = 401;
    response.body = "unauthorized\n";
    return response;
  }
  // A DELETE must name the current resource exactly, after prefix + "/resource/". With no session,
  // or another id, it gets 404; otherwise the session ends and the default 200 is returned.
  if (request.method == "DELETE" && request.path.rfind(resources, 0) == 0) {
    std::lock_guard lock(sessionMutex);
    if (!pipeline || request.path.substr(resources.size()) != resource) {
      response.status = 404;
      return response;
    }
    endSession();
    return response;
  }
  // A POST needs something after prefix + "/": with prefix "/whip", "/whip/" gets 404 and
  // "/whip/live" is taken.
  if (request.method != "POST" || request.path.rfind(prefix + "/", 0) != 0 ||
      request.path.size() == prefix.size() + 1) {
    response.status = 404;
    return response;
  }
  std::string type = lowerAscii(request.header("content-type"));
  // Parameters are cut at the first ';', so "Application/SDP; charset=utf-8" becomes
  // "application/sdp".
  type = type.substr(0, type.find(';'));
  if (type != "application/sdp") {
    response.status = 415;
    response.body = "expected application/sdp\n";
    return response;
  }
  std::fprintf(stderr, "tirn-check-receiver: offer of %zu bytes on %s\n", request.body.size(),
               request.path.c_str());
  try {
    // The session lock is held through the ICE wait, so a DELETE arriving meanwhile waits for it.
    std::lock_guard lock(sessionMutex);
    response.body = answer(request.body);
    response.status = 201;
    response.headers["Content-Type"] = "application/sdp";
    // resource was set by answer just before, so Location names the session that was created.
    response.headers["Location"] = resources + resource;
  } catch (const tirn::Error &e) {
    std::fprintf(stderr, "tirn-check-receiver: offer refused: %s\n", e.chain().c_str());
    response.status = 400;
    response.body = e.chain() + "\n";
  }
  return response;
}

// Callers hold sessionMutex. Going to NULL stops the streaming threads before the pipeline is
// released. Only the session flag is cleared, so the last stats stay readable after a DELETE.
void WhipReceiver::Impl::endSession() {
  if (!pipeline)
    return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  pipeline = nullptr;
  resource.clear();
  std::lock_guard lock(mutex);
  stats.session = false;
}

std::string WhipReceiver::Impl::answer(const std::string &offerText) {
  const std::int64_t arrived = monotonicMs();
  GstSDPMessage *offerSdp = nullptr;
  gst_sdp_message_new(&offerSdp);
  // An offer that does not parse or has no media line is refused before the running session is
  // touched.
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(offerText.data()),
                                   static_cast<guint>(offerText.size()), offerSdp) != GST_SDP_OK ||
      gst_sdp_message_medias_len(offerSdp) == 0) {
    gst_sdp_message_free(offerSdp);
    throw tirn::Error("the offer is not SDP with media");
  }
  // A new offer replaces any running session, and the stats, picture, audio and rate window start
  // afresh.
  endSession();
  {
    std::lock_guard lock(mutex);
    stats = ReceiverStats{};
    picture.reset();
    audio.clear();
    decodedTimes.clear();
  }
  pipeline = gst_pipeline_new("tirn-check-receiver");
  GstElement *webrtc = nullptr;
  try {
    webrtc = make("webrtcbin", "webrtcbin");
  } catch (...) {
    gst_sdp_message_free(offerSdp);
    gst_object_unref(pipeline);
    pipeline = nullptr;
    throw;
  }
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  noUpnp(webrtc);
  g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Impl::onPadAdded), this);
  gst_bin_add(GST_BIN(pipeline), webrtc);
  GstBus *bus = gst_element_get_bus(pipeline);
  // The synchronous handler sees each bus message on the posting thread and drops it, so nothing
  // collects on the bus.
  gst_bus_set_sync_handler(bus, &Impl::onBusMessage, this, nullptr);
  gst_object_unref(bus);
  // The pipeline plays before the offer is set, so pads webrtcbin adds for the offer's streams can
  // be attached and synced at once.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_sdp_message_free(offerSdp);
    endSession();
    throw tirn::Error("the receiving pipeline would not start");
  }
  try {
    GstWebRTCSessionDescription *offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, offerSdp);
    GstPromise *promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, promise);
    gst_webrtc_session_description_free(offer);
    try {
      // set-remote-description, create-answer and set-local-description run in this order, each
      // waited for before the next is emitted.
      waitReply(promise, "set-remote-description");
    } catch (...) {
      gst_promise_unref(promise);
      throw;
    }
    gst_promise_unref(promise);

    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
    GstWebRTCSessionDescription *local = nullptr;
    try {
      const GstStructure *reply = waitReply(promise, "create-answer");
      if (reply)
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
    } catch (...) {
      gst_promise_unref(promise);
      throw;
    }
    gst_promise_unref(promise);
    if (!local)
      throw tirn::Error("webrtcbin made no answer");
    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", local, promise);
    gst_webrtc_session_description_free(local);
    try {
      waitReply(promise, "set-local-description");
    } catch (...) {
      gst_promise_unref(promise);
      throw;
    }
    gst_promise_unref(promise);

    // The candidates go into the answer (the publisher does not trickle).
    const auto end = std::chrono::steady_clock::now() + options.iceWait;
    // Polls every 20 ms until gathering completes or options.iceWait passes. On timeout, the
    // answer holds whatever candidates were gathered by then.
    for (;;) {
      GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
      g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
      if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE ||
          std::chrono::steady_clock::now() >= end)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    GstWebRTCSessionDescription *described = nullptr;
    // The local description is read again after gathering, because the one from create-answer was
    // made before any candidates existed.
    g_object_get(webrtc, "local-description", &described, nullptr);
    if (!described)
      throw tirn::Error("webrtcbin has no local description");
    gchar *text = gst_sdp_message_as_text(described->sdp);
    std::string answerText = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(described);
    // A session only gets a resource id, and counts as running, once the whole exchange has
    // succeeded.
    resource = resourceId();
    std::lock_guard lock(mutex);
    stats.session = true;
    stats.answeredAt = monotonicMs();
    // The time from the offer's arrival to a finished answer, including the ICE wait.
    stats.answerMs = stats.answeredAt - arrived;
    return answerText;
  } catch (...) {
    // Any failure after the pipeline exists tears it down, so no half-built session is left.
    endSession();
    throw;
  }
}

GstBusSyncReply WhipReceiver::Impl::onBusMessage(GstBus *, GstMessage *message, gpointer data) {
  auto *self = static_cast<Impl *>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                       (error ? error->message : "unknown error");
    g_clear_error(&error);
    std::fprintf(stderr, "tirn-check-receiver: media error: %s\n", text.c_str());
    std::lock_guard lock(self->mutex);
    // Only the first error is kept, whether it came from the bus or from onPadAdded.
    if (self->stats.mediaError.empty())
      self->stats.mediaError = text;
  }
  return GST_BUS_DROP;
}

void WhipReceiver::Impl::onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data) {
  auto *self = static_cast<Impl *>(data);
  // Only source pads carry received media; other pads are ignored.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
    return;
  GstCaps *caps = gst_pad_get_current_caps(pad);
  // With no negotiated caps yet, the pad's possible caps are queried instead; the first structure
  // gives the RTP media and encoding names.
  if (!caps)
    caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure *s = gst_caps_get_structure(caps, 0);
  auto text = [s](const char *field) {
    const char *value = gst_structure_get_string(s, field);
    return std::string(value ? value : "");
  };
  const std::string media = text("media");
  const std::string encoding = text("encoding-name");
  gst_caps_unref(caps);
  // The parent of webrtcbin is the session pipeline, so the chains join the same bin.
  GstBin *bin = GST_BIN(GST_ELEMENT_PARENT(webrtc));
  try {
    if (media == "video" && encoding == "H264")
      self->addVideo(bin, pad);
    else if (media == "audio" && encoding == "OPUS")
      self->addAudio(bin, pad);
    else
      throw tirn::Error("unexpected stream " + media + "/" + encoding);
  } catch (const tirn::Error &e) {
    std::fprintf(stderr, "tirn-check-receiver: %s\n", e.chain().c_str());
    std::lock_guard lock(self->mutex);
    if (self->stats.mediaError.empty())
      self->stats.mediaError = e.chain();
  }
}

namespace {

// Adds `chain` to `bin`, links it in order and `pad` to its head, and
// brings it to the bin's state.
void attach(GstBin *bin, GstPad *pad, const std::vector<GstElement *> &chain) {
  for (auto *e : chain)
    gst_bin_add(bin, e);
  // Elements are linked in vector order.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    if (!gst_element_link(chain[i], chain[i + 1]))
      throw tirn::Error(std::string("could not link ") + GST_ELEMENT_NAME(chain[i]) + " to " +
                        GST_ELEMENT_NAME(chain[i + 1]));
  // Each element is raised to the bin's state before the pad is linked, so data only arrives once
  // the whole chain can take it.
  for (auto *e : chain)
    gst_element_sync_state_with_parent(e);
  GstPad *sink = gst_element_get_static_pad(chain.front(), "sink");
  const GstPadLinkReturn linked = gst_pad_link(pad, sink);
  gst_object_unref(sink);
  if (GST_PAD_LINK_FAILED(linked))
    throw tirn::Error("could not link the received stream to " +
                      std::string(GST_ELEMENT_NAME(chain.front())));
}

} // namespace

void WhipReceiver::Impl::addVideo(GstBin *bin, GstPad *pad) {
  // The probe on the parser's output counts access units before decoding, so videoFrames and the
  // stream size are reported even with no decoder.
  std::vector<GstElement *> chain = {make("rtph264depay"), make("h264parse"), make("queue")};
  GstPad *parsed = gst_element_get_static_pad(chain[1], "src");
  gst_pad_add_probe(parsed, GST_PAD_PROBE_TYPE_BUFFER, &Impl::onAccessUnit, this, nullptr);
  gst_object_unref(parsed);
  if (decoder.factory.empty()) {
    GstElement *sink = make("fakesink");
    // With no decoder the parsed video is discarded; async FALSE keeps the sink from holding the
    // pipeline back for preroll.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    chain.push_back(sink);
  } else {
    chain.push_back(make(decoder.factory.c_str()));
    chain.push_back(make("videoconvert"));
    GstElement *filter = make("capsfilter");
    // RGB caps give packed three-byte pixels, the layout that onPicture copies into Image.
    GstCaps *rgb = gst_caps_from_string("video/x-raw,format=RGB");
    g_object_set(filter, "caps", rgb, nullptr);
    gst_caps_unref(rgb);
    chain.push_back(filter);
    GstElement *sink = make("appsink");
    // At most two pictures wait in the sink and older ones are dropped, so a slow consumer sees
    // recent frames.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Impl::onPicture;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    chain.push_back(sink);
  }
  attach(bin, pad, chain);
}

void WhipReceiver::Impl::addAudio(GstBin *bin, GstPad *pad) {
  GstElement *filter = make("capsfilter");
  // Forces interleaved 32-bit float stereo at 48000 Hz; onPcm copies the bytes as floats without
  // checking the format.
  GstCaps *pcm =
      gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2");
  g_object_set(filter, "caps", pcm, nullptr);
  gst_caps_unref(pcm);
  GstElement *sink = make("appsink");
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &Impl::onPcm;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  attach(bin, pad,
         {make("rtpopusdepay"), make("opusdec"), make("audioconvert"), make("audioresample"),
          filter, sink});
}

GstPadProbeReturn WhipReceiver::Impl::onAccessUnit(GstPad *pad, GstPadProbeInfo *, gpointer data) {
  auto *self = static_cast<Impl *>(data);
  int width = 0, height = 0;
  // The size comes from the parser's caps and stays 0 until those caps carry one.
  if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    gst_caps_unref(caps);
  }
  std::lock_guard lock(self->mutex);
  auto &stats = self->stats;
  // The post-increment tests the old count, so firstFrameAt is stamped only on the first access
  // unit.
  if (stats.videoFrames++ == 0)
    stats.firstFrameAt = monotonicMs();
  stats.streamWidth = width;
  stats.streamHeight = height;
  return GST_PAD_PROBE_OK;
}

GstFlowReturn WhipReceiver::Impl::onPicture(GstAppSink *sink, gpointer data) {
  auto *self = static_cast<Impl *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (!sample)
    return GST_FLOW_OK;
  const std::int64_t now = monotonicMs();
  GstVideoInfo info;
  GstVideoFrame frame;
  if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
    Image image;
    image.width = GST_VIDEO_FRAME_WIDTH(&frame);
    image.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    const auto *pixels = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // Rows are copied one at a time, because a row in the frame may be padded past width * 3 bytes
    // to its stride.
    for (int y = 0; y < image.height; ++y)
      std::memcpy(&image.rgb[static_cast<std::size_t>(y) * image.width * 3],
                  pixels + static_cast<std::ptrdiff_t>(y) * stride,
                  static_cast<std::size_t>(image.width) * 3);
    gst_video_frame_unmap(&frame);

    std::lock_guard lock(self->mutex);
    auto &stats = self->stats;
    if (stats.decodedFrames++ == 0)
      stats.firstDecodedAt = now;
    stats.lastDecodedAt = now;
    stats.width = image.width;
    stats.height = image.height;
    auto &times = self->decodedTimes;
    times.push_back(now);
    // With decode times 0, 500, 1000, 1500 and 2000 ms and now = 2000, nothing is older than 0 ms,
    // so the rate is 4 * 1000 / 2000 = 2 frames per second. The max of 1 keeps the division
    // defined when the times are equal.
    while (!times.empty() && times.front() < now - kRateWindowMs)
      times.pop_front();
    stats.decodedRate =
        times.size() > 1
            ? (times.size() - 1) * 1000.0 / std::max<std::int64_t>(1, times.back() - times.front())
            : 0;
    // The watched point is tested only until its first match, and only when it lies inside the
    // picture.
    if (self->watching && stats.watchSeenAt == 0 && self->watchX < image.width &&
        self->watchY < image.height) {
      if (nearColour(image.pixel(self->watchX, self->watchY), self->watchColour, self->watchMargin))
        stats.watchSeenAt = now;
    }
    // The newest decoded picture replaces the previous one.
    self->picture = std::move(image);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn WhipReceiver::Impl::onPcm(GstAppSink *sink, gpointer data) {
  auto *self = static_cast<Impl *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (!sample)
    return GST_FLOW_OK;
  GstMapInfo map;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // audioSamples counts frames per channel, so it grows even after the store is full.
    const std::size_t count = map.size / sizeof(float);
    std::lock_guard lock(self->mutex);
    self->stats.audioSamples += count / kAudioChannels;
    auto &pcm = self->audio;
    // A buffer is appended only when all of it fits, so once near kAudioLimit every later buffer
    // is dropped whole.
    if (pcm.size() + count <= kAudioLimit) {
      const std::size_t at = pcm.size();
      pcm.resize(at + count);
      std::memcpy(pcm.data() + at, map.data, count * sizeof(float));
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

WhipReceiver::WhipReceiver(Options options) : mImpl(std::make_unique<Impl>()) {
  mImpl->options = std::move(options);
  const std::string &wanted = mImpl->options.decoder;
  // "none" leaves factory empty, so video goes to fakesink. An explicit name is the only candidate
  // tried, and an empty one tries the default list.
  if (wanted == "none")
    mImpl->decoder.problem = "H.264 decoding is turned off (--decoder none)";
  else
    mImpl->decoder = wanted.empty() ? chooseDecoder() : chooseDecoder({wanted});
  // The decoder is fixed before the server starts, so handle reads it without a lock. The handler
  // holds a raw Impl pointer, which the destructor's order keeps valid.
  mImpl->server = std::make_unique<HttpServer>(
      mImpl->options.port, [impl = mImpl.get()](const HttpRequest &r) { return impl->handle(r); });
}

WhipReceiver::~WhipReceiver() {
  mImpl->server.reset(); // no request runs after this
  std::lock_guard lock(mImpl->sessionMutex);
  mImpl->endSession();
}

std::uint16_t WhipReceiver::port() const {
  return mImpl->server->port();
}

std::string WhipReceiver::endpoint() const {
  // Built from the bound port, which may differ from the requested port 0.
  return "http://127.0.0.1:" + std::to_string(port()) + mImpl->options.prefix;
}

const DecoderChoice &WhipReceiver::decoder() const {
  return mImpl->decoder;
}

ReceiverStats WhipReceiver::stats() const {
  std::lock_guard lock(mImpl->mutex);
  return mImpl->stats;
}

std::optional<Image> WhipReceiver::picture() const {
  std::lock_guard lock(mImpl->mutex);
  return mImpl->picture;
}

void WhipReceiver::watch(int x, int y, std::uint32_t rgb, int margin) {
  std::lock_guard lock(mImpl->mutex);
  mImpl->watching = true;
  mImpl->watchX = x;
  mImpl->watchY = y;
  mImpl->watchColour = rgb;
  mImpl->watchMargin = margin;
  // Clearing watchSeenAt means a new watch reports only a match made after it.
  mImpl->stats.watchSeenAt = 0;
}

std::vector<float> WhipReceiver::audio() const {
  std::lock_guard lock(mImpl->mutex);
  return mImpl->audio;
}

void WhipReceiver::clearAudio() {
  std::lock_guard lock(mImpl->mutex);
  // audioSamples is not reset, so it keeps counting since the session began.
  mImpl->audio.clear();
}

} // namespace tirn::check
