/*
 * Builds in-process GObject types that act as WASAPI audio sources and as a webrtcbin-like sink,
 * for code under test to receive through hooks. The three WASAPI types derive from audiotestsrc's
 * runtime type. Each type's class_init picks its properties from the kind index passed as class
 * data, and property values live as object data keyed by property name. The RTC bin type serves
 * "sink_%u" request pads whose behaviour follows the instance's mode. Its chain function counts
 * RTP packets per payload type, and its release hook counts removed pads. Both factory functions
 * initialise GStreamer before creating an object.
 */
#include "audio_fakes.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace tirncap::testing {

namespace {

// --- WASAPI stand-ins ----------------------------------------------------------

enum WasapiProperty : guint { kLoopback = 1, kLoopbackMode, kLoopbackTargetPid };

// Registers the loopback-mode enum once. call_once makes concurrent first callers share one
// registration, because GLib refuses a second registration of the same type name.
GType loopbackModeType() {
  static GType type = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    // Static storage is required: g_enum_register_static keeps this array's address for the life
    // of the type. The all-null entry ends the list.
    static const GEnumValue values[] = {
        {0, "GST_WASAPI2_SRC_LOOPBACK_DEFAULT", "default"},
        {1, "GST_WASAPI2_SRC_LOOPBACK_INCLUDE_PROCESS_TREE", "include-process-tree"},
        {2, "GST_WASAPI2_SRC_LOOPBACK_EXCLUDE_PROCESS_TREE", "exclude-process-tree"},
        {0, nullptr, nullptr}};
    type = g_enum_register_static("TirnTestWasapi2LoopbackMode", values);
  });
  return type;
}

// The stand-ins keep their own property values as object data.
void wasapiSetProperty(GObject *object, guint, const GValue *value, GParamSpec *spec) {
  // All three installed property kinds fold into one guint, with a boolean as 0/1 and an enum as
  // its integer. The value is stored under the property's name, which is the same key the getter
  // reads.
  guint stored = 0;
  if (G_VALUE_HOLDS_BOOLEAN(value)) {
    stored = g_value_get_boolean(value);
  } else if (G_VALUE_HOLDS_ENUM(value)) {
    stored = static_cast<guint>(g_value_get_enum(value));
  } else {
    stored = g_value_get_uint(value);
  }
  g_object_set_data(object, spec->name, GUINT_TO_POINTER(stored));
}

void wasapiGetProperty(GObject *object, guint, GValue *value, GParamSpec *spec) {
  // A property never set has no data, so the lookup gives null, which reads as 0. That matches
  // every installed default: FALSE, enum value 0 and pid 0.
  const guint stored = GPOINTER_TO_UINT(g_object_get_data(object, spec->name));
  if (G_VALUE_HOLDS_BOOLEAN(value)) {
    g_value_set_boolean(value, stored != 0);
  } else if (G_VALUE_HOLDS_ENUM(value)) {
    g_value_set_enum(value, static_cast<gint>(stored));
  } else {
    g_value_set_uint(value, stored);
  }
}

void wasapiClassInit(gpointer klass, gpointer data) {
  // The kind arrives as the class-data index set in wasapiType, so index 0 is ProcessLoopback, 1
  // SystemOnly and 2 Legacy. That order must match both the names array and the WasapiKind enum.
  const auto kind = static_cast<WasapiKind>(GPOINTER_TO_INT(data));
  GObjectClass *objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = wasapiSetProperty;
  objectClass->get_property = wasapiGetProperty;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      objectClass, kLoopback,
      g_param_spec_boolean("loopback", "Loopback", "Capture what is played", FALSE, flags));
  // Only the process-loopback kind gets the mode and target-pid properties. The other two kinds
  // expose just "loopback", so code that probes for these properties finds them absent.
  if (kind == WasapiKind::ProcessLoopback) {
    g_object_class_install_property(objectClass, kLoopbackMode,
                                    g_param_spec_enum("loopback-mode", "Loopback mode",
                                                      "Process loopback mode", loopbackModeType(),
                                                      0, flags));
    g_object_class_install_property(objectClass, kLoopbackTargetPid,
                                    g_param_spec_uint("loopback-target-pid", "Target PID",
                                                      "Process tree", 0, G_MAXUINT, 0, flags));
  }
}

// The parent type is taken from a live audiotestsrc instance. The new types copy its class and
// instance sizes, so they add no fields of their own. If audiotestsrc is missing the lambda
// throws, the once_flag stays unset, and the next call tries again.
GType wasapiType(WasapiKind kind) {
  static std::array<GType, 3> types{};
  static std::once_flag once;
  std::call_once(once, [] {
    GstElement *probe = gst_element_factory_make("audiotestsrc", nullptr);
    if (!probe) {
      throw std::runtime_error("audiotestsrc is missing");
    }
    const GType parent = G_OBJECT_TYPE(probe);
    gst_object_unref(probe);
    GTypeQuery query;
    g_type_query(parent, &query);
    const char *names[] = {"TirnTestWasapi2Src", "TirnTestWasapi2SrcSystemOnly",
                           "TirnTestWasapiSrc"};
    for (int i = 0; i < 3; ++i) {
      GTypeInfo info{};
      // GTypeInfo stores both sizes as guint16.
      info.class_size = static_cast<guint16>(query.class_size);
      info.instance_size = static_cast<guint16>(query.instance_size);
      info.class_init = wasapiClassInit;
      info.class_data = GINT_TO_POINTER(i);
      types[i] = g_type_register_static(parent, names[i], &info, static_cast<GTypeFlags>(0));
    }
  });
  // The enum value indexes the array directly; all three entries are filled in the same call_once.
  return types[static_cast<int>(kind)];
}

} // namespace

GstElement *makeFakeWasapi(WasapiKind kind, const char *name) {
  // GStreamer must be initialised before wasapiType creates an audiotestsrc through the element
  // factory.
  gst_init(nullptr, nullptr);
  // "is-live" is a property inherited from the audiotestsrc parent.
  return GST_ELEMENT(g_object_new(wasapiType(kind), "name", name, "is-live", TRUE, nullptr));
}

} // namespace tirncap::testing

// --- webrtcbin stand-in ------------------------------------------------------------

struct TirnTestRtcBin {
  // This field must stay first so the element pointers GStreamer passes to the callbacks can be
  // cast to this struct.
  GstElement parent;
  // Read when a pad is requested, so a mode change affects only pads requested afterwards.
  tirncap::testing::RtcBinMode mode;
  // Pads created so far; it gives the next pad its number, so the first pad is "sink_0".
  int requested;
  int released;
  // Atomic because rtcChain runs on upstream streaming threads while the test reads the counts.
  // Its 128 slots cover every 7-bit payload type.
  std::array<std::atomic<int>, 128> packets; // per RTP payload type, from streaming threads
};

struct TirnTestRtcBinClass {
  GstElementClass parentClass;
};

G_DEFINE_TYPE(TirnTestRtcBin, tirn_test_rtc_bin, GST_TYPE_ELEMENT)

namespace {

GstStaticPadTemplate rtcSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS_ANY);

// Reports raw video as the only caps and rejects every accept-caps query, so an audio or RTP
// stream fails to negotiate with the pad. All other queries fall through to the default handler.
gboolean videoOnlyQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
    GstCaps *caps = gst_caps_from_string("video/x-raw");
    gst_query_set_caps_result(query, caps);
    gst_caps_unref(caps);
    return TRUE;
  }
  if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
    gst_query_set_accept_caps_result(query, FALSE);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

// Only buffers whose first two bits hold RTP version 2 are counted. The payload type is the low 7
// bits of the second byte: for example 0xE0 (marker bit set) & 0x7f gives 96. The chain function
// owns the buffer, so it releases it here.
GstFlowReturn rtcChain(GstPad *, GstObject *parent, GstBuffer *buffer) {
  auto *self = reinterpret_cast<TirnTestRtcBin *>(parent);
  guint8 header[2] = {0, 0};
  if (gst_buffer_extract(buffer, 0, header, 2) == 2 && (header[0] >> 6) == 2) {
    ++self->packets[header[1] & 0x7f];
  }
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

GstPad *rtcRequestPad(GstElement *element, GstPadTemplate *templ, const gchar *, const GstCaps *) {
  auto *self = reinterpret_cast<TirnTestRtcBin *>(element);
  // Refuse mode makes every pad request fail, so the requester receives null.
  if (self->mode == tirncap::testing::RtcBinMode::Refuse) {
    return nullptr;
  }
  // The counter advances only for pads that are actually created.
  gchar *name = g_strdup_printf("sink_%d", self->requested++);
  GstPad *pad = gst_pad_new_from_template(templ, name);
  g_free(name);
  if (self->mode == tirncap::testing::RtcBinMode::VideoOnly) {
    gst_pad_set_query_function(pad, videoOnlyQuery);
  }
  gst_pad_set_chain_function(pad, rtcChain);
  gst_element_add_pad(element, pad);
  return pad;
}

void rtcReleasePad(GstElement *element, GstPad *pad) {
  auto *self = reinterpret_cast<TirnTestRtcBin *>(element);
  // Every release is counted, whatever the mode.
  ++self->released;
  gst_element_remove_pad(element, pad);
}

} // namespace

static void tirn_test_rtc_bin_class_init(TirnTestRtcBinClass *klass) {
  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(elementClass, "Test RTC bin", "Sink/Network",
                                        "Stands in for webrtcbin", "TirnSpace");
  gst_element_class_add_static_pad_template(elementClass, &rtcSinkTemplate);
  elementClass->request_new_pad = rtcRequestPad;
  elementClass->release_pad = rtcReleasePad;
}

static void tirn_test_rtc_bin_init(TirnTestRtcBin *self) {
  // Each new instance defaults to Accept; makeFakeRtcBin overwrites the mode right after
  // construction.
  self->mode = tirncap::testing::RtcBinMode::Accept;
  self->requested = 0;
  self->released = 0;
  for (auto &count : self->packets) {
    count = 0;
  }
}

namespace tirncap::testing {

GstElement *makeFakeRtcBin(RtcBinMode mode) {
  gst_init(nullptr, nullptr);
  auto *bin = static_cast<TirnTestRtcBin *>(
      g_object_new(tirn_test_rtc_bin_get_type(), "name", "webrtcbin", nullptr));
  // The mode is set before the element is returned, so it is in place before any pad request.
  bin->mode = mode;
  return GST_ELEMENT(bin);
}

int rtpPackets(GstElement *fakeRtcBin, int payloadType) {
  // The mask keeps any argument inside the array, so 224 reads slot 96.
  return reinterpret_cast<TirnTestRtcBin *>(fakeRtcBin)->packets[payloadType & 0x7f];
}

int releasedPads(GstElement *fakeRtcBin) {
  return reinterpret_cast<TirnTestRtcBin *>(fakeRtcBin)->released;
}

} // namespace tirncap::testing
