#include "pipeline/offer_media.hpp"

#include <sstream>
#include <string>
#include <string_view>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "pipeline/gst_ptr.hpp"
#include "tirn/error.hpp"

namespace tirncap {

namespace {

// Per-stream fields of the payloader's caps that webrtcbin needs to send.
constexpr const char *kStreamFields[] = {"ssrc", "timestamp-offset", "seqnum-offset"};
// Fields the payloader would have to match exactly, though any level and
// profile byte of a constrained-baseline stream suits the receiver.
constexpr const char *kLooseFields[] = {"profile-level-id", "level-asymmetry-allowed"};

// webrtcbin writes the offer from the caps that reached its pad, when any
// did: with the payloader's own caps (the SPS's profile byte and level,
// sprop-parameter-sets, sprop-stereo) the offer would depend on whether the
// first frame came out in time. The caps that reach it are the fixed media
// with only the stream's own numbers, and the payloader, asking what it may
// send, is not held to the fixed level.
GstPadProbeReturn onWebrtcSink(GstPad *pad, GstPadProbeInfo *info, gpointer media) {
  if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
      return GST_PAD_PROBE_OK;
    }
    GstCaps *given = nullptr;
    gst_event_parse_caps(event, &given);
    gst::CapsPtr fixed(gst_caps_copy(static_cast<GstCaps *>(media)));
    const GstStructure *from = gst_caps_get_structure(given, 0);
    GstStructure *to = gst_caps_get_structure(fixed.get(), 0);
    for (const char *field : kStreamFields) {
      if (const GValue *value = gst_structure_get_value(from, field)) {
        gst_structure_set_value(to, field, value);
      }
    }
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(fixed.get());
    gst_event_unref(event); // replaced in the probe's data
    return GST_PAD_PROBE_OK;
  }
  GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
  if (query == nullptr || GST_QUERY_TYPE(query) != GST_QUERY_CAPS) {
    return GST_PAD_PROBE_OK;
  }
  if ((info->type & GST_PAD_PROBE_TYPE_PUSH) != 0) {
    GstCaps *filter = nullptr;
    gst_query_parse_caps(query, &filter);
    if (filter == nullptr) {
      return GST_PAD_PROBE_OK; // loosened on the way back
    }
    // webrtcbin would intersect the filter with the strict media; answer
    // with the loose media instead (this inner query has no filter).
    gst::CapsPtr all(gst_pad_query_caps(pad, nullptr));
    gst::CapsPtr result(gst_caps_intersect_full(filter, all.get(), GST_CAPS_INTERSECT_FIRST));
    gst_query_set_caps_result(query, result.get());
    return GST_PAD_PROBE_HANDLED;
  }
  GstCaps *result = nullptr;
  gst_query_parse_caps_result(query, &result);
  if (result != nullptr) {
    gst::CapsPtr loose(gst_caps_copy(result));
    for (guint i = 0; i < gst_caps_get_size(loose.get()); ++i) {
      for (const char *field : kLooseFields) {
        gst_structure_remove_field(gst_caps_get_structure(loose.get(), i), field);
      }
    }
    gst_query_set_caps_result(query, loose.get());
  }
  return GST_PAD_PROBE_OK;
}

} // namespace

void fixOfferMedia(GstPad *webrtcSink, const char *media) {
  GstWebRTCRTPTransceiver *transceiver = nullptr;
  if (webrtcSink != nullptr &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(webrtcSink), "transceiver") != nullptr) {
    g_object_get(webrtcSink, "transceiver", &transceiver, nullptr);
  }
  if (transceiver == nullptr) {
    throw tirn::Error("Failed to fix the offer's media",
                      {std::string("no transceiver behind ") +
                       (webrtcSink != nullptr ? GST_PAD_NAME(webrtcSink) : "(no pad)")});
  }
  gst::Ptr<GstWebRTCRTPTransceiver> owned(transceiver);
  gst::CapsPtr caps(gst_caps_from_string(media));
  if (!caps) {
    throw tirn::Error("Failed to fix the offer's media",
                      {std::string("could not parse caps \"") + media + "\""});
  }
  // A WHIP publisher only sends.
  g_object_set(transceiver, "codec-preferences", caps.get(), "direction",
               GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  gst_pad_add_probe(webrtcSink,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                 GST_PAD_PROBE_TYPE_QUERY_BOTH |
                                                 GST_PAD_PROBE_TYPE_PUSH | GST_PAD_PROBE_TYPE_PULL),
                    onWebrtcSink, gst_caps_ref(caps.get()),
                    [](gpointer data) { gst_caps_unref(static_cast<GstCaps *>(data)); });
}

namespace {

bool inBundleGroup(const GstSDPMessage *sdp, const GstSDPMedia *media) {
  const gchar *mid = gst_sdp_media_get_attribute_val(media, "mid");
  if (mid == nullptr) {
    return false;
  }
  for (guint i = 0; const gchar *group = gst_sdp_message_get_attribute_val_n(sdp, "group", i);
       ++i) {
    std::istringstream words(group);
    std::string word;
    if (!(words >> word) || word != "BUNDLE") {
      continue;
    }
    while (words >> word) {
      if (word == mid) {
        return true;
      }
    }
  }
  return false;
}

bool lowerEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "96 H264/90000" for a payload type listed on the media line.
bool hasH264(const GstSDPMedia *media) {
  for (guint i = 0; const gchar *rtpmap = gst_sdp_media_get_attribute_val_n(media, "rtpmap", i);
       ++i) {
    std::istringstream fields(rtpmap);
    std::string pt, encoding;
    if (!(fields >> pt >> encoding)) {
      continue;
    }
    auto slash = encoding.find('/');
    if (slash == std::string::npos || !lowerEquals(encoding.substr(0, slash), "h264") ||
        encoding.substr(slash + 1, 5) != "90000") {
      continue;
    }
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
      if (pt == gst_sdp_media_get_format(media, f)) {
        return true;
      }
    }
  }
  return false;
}

} // namespace

std::optional<std::string> videoRefusal(const GstSDPMessage *answer) {
  if (gst_sdp_message_medias_len(answer) == 0) {
    return std::nullopt; // webrtcbin refuses an answer without media itself
  }
  const GstSDPMedia *video = gst_sdp_message_get_media(answer, 0);
  if (video == nullptr || video->media == nullptr || std::string_view(video->media) != "video") {
    return "the answer has no video section";
  }
  if (gst_sdp_media_get_port(video) == 0 && !inBundleGroup(answer, video)) {
    return "the answer rejects the video section";
  }
  if (!hasH264(video)) {
    return "the answer carries no usable video codec (H264/90000)";
  }
  return std::nullopt;
}

} // namespace tirncap
