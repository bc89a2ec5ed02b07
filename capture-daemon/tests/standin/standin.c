/* Stand-in "hardware" H.264 encoders for tests.
 *
 * Machines that run the tests have no GPU encoder. This plugin registers,
 * under the factory names of real hardware encoders, a bin around x264enc
 * whose class claims "Hardware" and which has the properties hardware
 * encoders have (`bitrate` in kbit/s, plus tuning knobs). It is built only
 * for tests and reaches GStreamer only through GST_PLUGIN_PATH.
 *
 * One source, several plugins: TIRN_STANDIN_SET_<set> picks which factories
 * this build registers, so a test composes the encoder landscape it needs
 * from plugin folders:
 *   hw      nvd3d11h264enc (opens, encodes) and tirnstandintuning (a
 *           non-candidate with awkward tuning properties)
 *   softmf  mfh264enc whose klass lacks "Hardware" (opens, encodes)
 *   hang    qsvh264enc whose READY change blocks far longer than the open
 *           test waits (8 s)
 *   noopen  amfh264enc that fails to open its "device" (READY fails)
 *
 * TIRN_STANDIN_FIRST_OUTPUT_DELAY_MS in the environment holds back each
 * encoder's first output buffer for that long, like a hardware encoder that
 * opens slowly on a busy machine.
 */
#define PACKAGE "tirn-standin"
#include <gst/gst.h>

/* The software encoder inside the bin: x264enc where the host's plugin set
 * has it; the Windows build brings its own libx264 element (x264_element.c)
 * into the plugin. */
#ifdef TIRN_STANDIN_OWN_X264
#include "x264_element.h"
#define kInnerEncoder "tirnx264enc"
#else
#define kInnerEncoder "x264enc"
#endif

/* Each plugin of the family names its types apart: several may load into
 * one process. */
#define kTypePrefix G_STRINGIFY(TIRN_STANDIN_NAME)

/* How long the hang variant blocks in its READY change. */
#define kHangMicroseconds (8 * G_USEC_PER_SEC)

typedef enum { OPEN_OK, OPEN_HANG, OPEN_FAIL } OpenBehaviour;
typedef enum { TUNING_COMMON, TUNING_AWKWARD } Tuning;

typedef struct {
  const char *factory;
  const char *klass;
  OpenBehaviour open;
  Tuning tuning;
} Variant;

static const Variant kVariants[] = {
#ifdef TIRN_STANDIN_SET_hw
    {"nvd3d11h264enc", "Codec/Encoder/Video/Hardware", OPEN_OK, TUNING_COMMON},
    {"tirnstandintuning", "Codec/Encoder/Video/Hardware", OPEN_OK, TUNING_AWKWARD},
#endif
#ifdef TIRN_STANDIN_SET_softmf
    {"mfh264enc", "Codec/Encoder/Video", OPEN_OK, TUNING_COMMON},
#endif
#ifdef TIRN_STANDIN_SET_hang
    {"qsvh264enc", "Codec/Encoder/Video/Hardware", OPEN_HANG, TUNING_COMMON},
#endif
#ifdef TIRN_STANDIN_SET_noopen
    {"amfh264enc", "Codec/Encoder/Video/Hardware", OPEN_FAIL, TUNING_COMMON},
#endif
};

enum {
  PROP_0,
  PROP_BITRATE,
  PROP_LOW_LATENCY,
  PROP_RC_MODE,
  PROP_B_FRAMES,
  PROP_RATE_CONTROL,
  PROP_USAGE,
  PROP_MAX_B_FRAMES,
};

typedef struct {
  GstBin parent;
  GstElement *encoder; /* x264enc, owned by the bin; NULL when missing */
  guint bitrate;       /* kbit/s, as set */
  gboolean low_latency;
  gint rc_mode;
  guint b_frames;
  guint rate_control;
  gint usage;
  guint max_b_frames;
  gint first_output_done; /* atomic: the first output buffer went out */
} TirnStandin;

typedef struct {
  GstBinClass parent_class;
  const Variant *variant;
} TirnStandinClass;

static GstElementClass *parent_class_of(gpointer instance) {
  return GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(instance)));
}

static const Variant *variant_of(gpointer instance) {
  return ((TirnStandinClass *)G_OBJECT_GET_CLASS(instance))->variant;
}

static GType rc_mode_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {{0, "Constant bitrate", "cbr"},
                                      {1, "Variable bitrate", "vbr"},
                                      {2, "Constant quantizer", "cqp"},
                                      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static(kTypePrefix "RcMode", values));
  }
  return type;
}

/* An encoder family whose rate control knows no constant bitrate. */
static GType awkward_rc_mode_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {1, "Variable bitrate", "vbr"}, {2, "Constant quantizer", "cqp"}, {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static(kTypePrefix "AwkwardRcMode", values));
  }
  return type;
}

static GType usage_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {{0, "Transcoding", "transcoding"},
                                      {1, "Ultra low latency", "ultra-low-latency"},
                                      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static(kTypePrefix "Usage", values));
  }
  return type;
}

static void apply_bitrate(TirnStandin *self) {
  if (self->encoder) {
    /* x264enc takes 1 ... 2048000 kbit/s */
    guint kbps = CLAMP(self->bitrate, 1u, 2048000u);
    g_object_set(self->encoder, "bitrate", kbps, NULL);
  }
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  TirnStandin *self = (TirnStandin *)object;
  switch (id) {
  case PROP_BITRATE:
    self->bitrate = g_value_get_uint(value);
    apply_bitrate(self);
    break;
  case PROP_LOW_LATENCY:
    self->low_latency = g_value_get_boolean(value);
    break;
  case PROP_RC_MODE:
    self->rc_mode = g_value_get_enum(value);
    break;
  case PROP_B_FRAMES:
    self->b_frames = g_value_get_uint(value);
    if (self->encoder) {
      g_object_set(self->encoder, "bframes", MIN(self->b_frames, 16u), NULL);
    }
    break;
  case PROP_RATE_CONTROL:
    self->rate_control = g_value_get_uint(value);
    break;
  case PROP_USAGE:
    self->usage = g_value_get_enum(value);
    break;
  case PROP_MAX_B_FRAMES:
    self->max_b_frames = g_value_get_uint(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  TirnStandin *self = (TirnStandin *)object;
  switch (id) {
  case PROP_BITRATE:
    g_value_set_uint(value, self->bitrate);
    break;
  case PROP_LOW_LATENCY:
    g_value_set_boolean(value, self->low_latency);
    break;
  case PROP_RC_MODE:
    g_value_set_enum(value, self->rc_mode);
    break;
  case PROP_B_FRAMES:
    g_value_set_uint(value, self->b_frames);
    break;
  case PROP_RATE_CONTROL:
    g_value_set_uint(value, self->rate_control);
    break;
  case PROP_USAGE:
    g_value_set_enum(value, self->usage);
    break;
  case PROP_MAX_B_FRAMES:
    g_value_set_uint(value, self->max_b_frames);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  TirnStandin *self = (TirnStandin *)element;
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    switch (variant_of(element)->open) {
    case OPEN_HANG:
      /* Like a driver that does not answer: far longer than anyone waits
       * for it, yet bounded so a test process never hangs on it. */
      g_usleep(kHangMicroseconds);
      return GST_STATE_CHANGE_SUCCESS;
    case OPEN_FAIL:
      GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE, ("no encoder device"), (NULL));
      return GST_STATE_CHANGE_FAILURE;
    case OPEN_OK:
      if (!self->encoder) {
        GST_ELEMENT_ERROR(element, CORE, MISSING_PLUGIN, ("x264enc is not installed"), (NULL));
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    }
  }
  return parent_class_of(element)->change_state(element, transition);
}

/* Holds the first output buffer back (streaming thread only). */
static GstPadProbeReturn delay_first_output(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  TirnStandin *self = data;
  (void)pad;
  (void)info;
  if (g_atomic_int_compare_and_exchange(&self->first_output_done, 0, 1)) {
    const gchar *delay = g_getenv("TIRN_STANDIN_FIRST_OUTPUT_DELAY_MS");
    guint64 ms = delay ? g_ascii_strtoull(delay, NULL, 10) : 0;
    if (ms > 0) {
      g_usleep(MIN(ms, 60000u) * 1000);
    }
  }
  return GST_PAD_PROBE_OK;
}

static void instance_init(GTypeInstance *instance, gpointer klass) {
  TirnStandin *self = (TirnStandin *)instance;
  self->bitrate = 2048;
  self->rc_mode = 1; /* vbr, in both rate-control enumerations */
  self->b_frames = 2;
  self->max_b_frames = 3;
  self->rate_control = 1;
  self->usage = 0;

  self->encoder = gst_element_factory_make(kInnerEncoder, "encoder");
  if (!self->encoder) {
    return;
  }
  gst_util_set_object_arg(G_OBJECT(self->encoder), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(self->encoder), "speed-preset", "ultrafast");
  g_object_set(self->encoder, "key-int-max", 60u, "bframes", 2u, NULL);
  apply_bitrate(self);
  gst_bin_add(GST_BIN(self), self->encoder);

  GstPad *sink_target = gst_element_get_static_pad(self->encoder, "sink");
  GstPad *src_target = gst_element_get_static_pad(self->encoder, "src");
  gst_element_add_pad(GST_ELEMENT(self),
                      gst_ghost_pad_new_from_template(
                          "sink", sink_target,
                          gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "sink")));
  gst_element_add_pad(
      GST_ELEMENT(self),
      gst_ghost_pad_new_from_template(
          "src", src_target, gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "src")));
  gst_pad_add_probe(src_target, GST_PAD_PROBE_TYPE_BUFFER, delay_first_output, self, NULL);
  gst_object_unref(sink_target);
  gst_object_unref(src_target);
}

static void class_init(gpointer klass, gpointer data) {
  const Variant *variant = data;
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  ((TirnStandinClass *)klass)->variant = variant;

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  element_class->change_state = change_state;

  const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
  g_object_class_install_property(
      object_class, PROP_BITRATE,
      g_param_spec_uint("bitrate", "Bitrate", "Target bitrate in kbit/s", 0, G_MAXUINT, 2048, rw));
  if (variant->tuning == TUNING_COMMON) {
    g_object_class_install_property(
        object_class, PROP_LOW_LATENCY,
        g_param_spec_boolean("low-latency", "Low latency", "Low-latency mode", FALSE, rw));
    g_object_class_install_property(
        object_class, PROP_RC_MODE,
        g_param_spec_enum("rc-mode", "RC mode", "Rate control", rc_mode_type(), 1, rw));
    g_object_class_install_property(
        object_class, PROP_B_FRAMES,
        g_param_spec_uint("b-frames", "B-frames", "B-frames between references", 0, 16, 2, rw));
  } else {
    /* Names real encoders use, with types that do not fit the usual values. */
    g_object_class_install_property(
        object_class, PROP_RC_MODE,
        g_param_spec_enum("rc-mode", "RC mode", "Rate control", awkward_rc_mode_type(), 1, rw));
    g_object_class_install_property(
        object_class, PROP_RATE_CONTROL,
        g_param_spec_uint("rate-control", "Rate control", "Rate control as a number", 0, 8, 1, rw));
    g_object_class_install_property(
        object_class, PROP_USAGE,
        g_param_spec_enum("usage", "Usage", "Encoder usage", usage_type(), 0, rw));
    g_object_class_install_property(
        object_class, PROP_MAX_B_FRAMES,
        g_param_spec_uint("max-b-frames", "Max B-frames", "B-frame limit", 0, 16, 3, rw));
  }

  gst_element_class_set_metadata(element_class, "Stand-in hardware H.264 encoder", variant->klass,
                                 "Test stand-in around x264enc", "tirn companion suite tests");
  GstCaps *sink_caps = gst_caps_from_string("video/x-raw, format=(string){ NV12, I420 }");
  GstCaps *src_caps = gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream, "
                                           "alignment=(string)au");
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink_caps));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps));
  gst_caps_unref(sink_caps);
  gst_caps_unref(src_caps);
}

static GType register_variant(const Variant *variant) {
  gchar *type_name = g_strdup_printf(kTypePrefix "_%s", variant->factory);
  GType type = g_type_from_name(type_name);
  if (!type) {
    const GTypeInfo info = {
        sizeof(TirnStandinClass), NULL, NULL,          class_init, NULL, variant,
        sizeof(TirnStandin),      0,    instance_init, NULL};
    type = g_type_register_static(GST_TYPE_BIN, type_name, &info, 0);
  }
  g_free(type_name);
  return type;
}

static gboolean plugin_init(GstPlugin *plugin) {
#ifdef TIRN_STANDIN_OWN_X264
  if (!tirn_x264_enc_register(plugin)) {
    return FALSE;
  }
#endif
  for (gsize i = 0; i < G_N_ELEMENTS(kVariants); ++i) {
    if (!gst_element_register(plugin, kVariants[i].factory, GST_RANK_PRIMARY + 1,
                              register_variant(&kVariants[i]))) {
      return FALSE;
    }
  }
  return TRUE;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, TIRN_STANDIN_NAME,
                  "Stand-in hardware H.264 encoders for tests", plugin_init, "1.0.0", "LGPL",
                  "tirn", "https://invalid.example/tirn")
