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
 *
 * TIRN_STANDIN_STAMP=1 makes each encoded picture carry its own timing for
 * latency measurements: a "user data unregistered" SEI message placed before
 * the picture's first slice holds, as four 16-digit hexadecimal numbers,
 * the wall-clock microseconds at which the frame was captured (the clock
 * time of its timestamp), left the daemon's source branch (the src pad of
 * its "video-caps" element, found in the pipeline when it starts), entered
 * the encoder and left it. ASCII digits never form a start code, so the
 * payload needs no emulation prevention.
 */
#define PACKAGE "tirn-standin"
#include <gst/gst.h>
#include <string.h>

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
  gint first_output_done;  /* atomic: the first output buffer went out */
  gboolean stamp;          /* set at creation from TIRN_STANDIN_STAMP */
  GMutex stamp_lock;       /* guards the tables: streaming threads of three pads */
  GHashTable *left_source; /* running time -> wall-clock microseconds */
  GHashTable *entered;     /* running time -> wall-clock microseconds */
  gboolean source_watched; /* the source branch's probe is in place */
} TirnStandin;

/* Identifies the timing SEI among any other user data (no zero bytes). */
static const guint8 kStampUuid[16] = {0x74, 0x69, 0x72, 0x6e, 0x2d, 0x73, 0x74, 0x61,
                                      0x6d, 0x70, 0x2d, 0x76, 0x31, 0x2e, 0x2e, 0x2e};
enum { kStampDigits = 16, kStampFields = 4, kEnteredLimit = 256 };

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

static void watch_source_branch(TirnStandin *self);

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  TirnStandin *self = (TirnStandin *)element;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && self->stamp) {
    watch_source_branch(self);
  }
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

/* A buffer's running time in its pad's segment. The encoder shifts its
 * output timestamps (a minimum PTS), so only running times match between
 * its two sides. */
static GstClockTime running_time(GstPad *pad, GstBuffer *buffer) {
  GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  GstClockTime running = GST_CLOCK_TIME_NONE;
  if (event != NULL) {
    const GstSegment *segment = NULL;
    gst_event_parse_segment(event, &segment);
    running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    gst_event_unref(event);
  }
  return running;
}

/* Wall-clock microseconds of a running time's clock time (base time + running time). */
static gint64 capture_wall_time(GstElement *element, GstClockTime running) {
  gint64 now_wall = g_get_real_time();
  GstClock *clock = gst_element_get_clock(element);
  gint64 result = now_wall;
  if (clock != NULL && GST_CLOCK_TIME_IS_VALID(running)) {
    GstClockTimeDiff ago =
        GST_CLOCK_DIFF(gst_element_get_base_time(element) + running, gst_clock_get_time(clock));
    result = now_wall - ago / 1000;
  }
  if (clock != NULL) {
    gst_object_unref(clock);
  }
  return result;
}

static void note_time(TirnStandin *self, GHashTable *table, GstPad *pad, GstPadProbeInfo *info) {
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstClockTime running = buffer != NULL && GST_BUFFER_PTS_IS_VALID(buffer)
                             ? running_time(pad, buffer)
                             : GST_CLOCK_TIME_NONE;
  if (GST_CLOCK_TIME_IS_VALID(running)) {
    g_mutex_lock(&self->stamp_lock);
    if (g_hash_table_size(table) >= kEnteredLimit) {
      g_hash_table_remove_all(table); /* frames dropped on the way */
    }
    gint64 *at = g_new(gint64, 1);
    *at = g_get_real_time();
    g_hash_table_insert(table, g_memdup2(&running, sizeof running), at);
    g_mutex_unlock(&self->stamp_lock);
  }
}

static GstPadProbeReturn note_entry(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  TirnStandin *self = data;
  note_time(self, self->entered, pad, info);
  return GST_PAD_PROBE_OK;
}

static GstPadProbeReturn note_source_exit(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  TirnStandin *self = data;
  note_time(self, self->left_source, pad, info);
  return GST_PAD_PROBE_OK;
}

static void watch_source_branch(TirnStandin *self) {
  if (self->source_watched) {
    return;
  }
  GstObject *top = gst_object_ref(GST_OBJECT(self));
  GstObject *parent;
  while ((parent = gst_object_get_parent(top)) != NULL) {
    gst_object_unref(top);
    top = parent;
  }
  GstElement *tail = GST_IS_BIN(top) ? gst_bin_get_by_name(GST_BIN(top), "video-caps") : NULL;
  GstPad *src = tail != NULL ? gst_element_get_static_pad(tail, "src") : NULL;
  if (src != NULL) {
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, note_source_exit, gst_object_ref(self),
                      gst_object_unref);
    self->source_watched = TRUE;
    gst_object_unref(src);
  }
  if (tail != NULL) {
    gst_object_unref(tail);
  }
  gst_object_unref(top);
}

/* Offset of the first slice NAL unit (types 1 and 5), at its start code or
 * (avc) its 4-byte length; -1 when there is none. */
static gssize first_slice(const guint8 *data, gsize size, gboolean avc) {
  if (avc) {
    for (gsize at = 0; at + 5 <= size;) {
      gsize length = GST_READ_UINT32_BE(data + at);
      guint8 type = data[at + 4] & 0x1f;
      if (type == 1 || type == 5) {
        return (gssize)at;
      }
      at += 4 + length;
    }
    return -1;
  }
  for (gsize i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      guint8 type = data[i + 3] & 0x1f;
      if (type == 1 || type == 5) {
        return (i > 0 && data[i - 1] == 0) ? (gssize)i - 1 : (gssize)i;
      }
    }
  }
  return -1;
}

/* Whether the negotiated stream carries length-prefixed NAL units. */
static gboolean is_avc(GstPad *pad) {
  GstCaps *caps = gst_pad_get_current_caps(pad);
  gboolean avc = FALSE;
  if (caps != NULL) {
    const gchar *format =
        gst_structure_get_string(gst_caps_get_structure(caps, 0), "stream-format");
    avc = g_strcmp0(format, "avc") == 0;
    gst_caps_unref(caps);
  }
  return avc;
}

enum { kSeiPayload = 16 + kStampDigits * kStampFields, kSeiSize = 4 + 3 + kSeiPayload + 1 };

/* The timing SEI for a buffer that leaves the encoder now. */
static GstBuffer *timing_sei(TirnStandin *self, GstPad *pad, GstBuffer *buffer, gboolean avc) {
  gint64 times[kStampFields];
  GstClockTime running = running_time(pad, buffer);
  times[0] = capture_wall_time(GST_ELEMENT(self), running);
  times[3] = g_get_real_time();
  g_mutex_lock(&self->stamp_lock);
  /* A time not noted (no such element, or a frame repeated on the way)
   * counts as the one before it. */
  gint64 *left = g_hash_table_lookup(self->left_source, &running);
  times[1] = left != NULL ? *left : times[0];
  g_hash_table_remove(self->left_source, &running);
  gint64 *entered = g_hash_table_lookup(self->entered, &running);
  times[2] = entered != NULL ? *entered : times[1];
  g_hash_table_remove(self->entered, &running);
  g_mutex_unlock(&self->stamp_lock);

  /* start code or length, NAL header (SEI), payload type 5, size, UUID,
   * digits, stop bit */
  guint8 sei[kSeiSize];
  gsize n = 0;
  if (avc) {
    GST_WRITE_UINT32_BE(sei, kSeiSize - 4);
    n = 4;
  } else {
    sei[n++] = 0, sei[n++] = 0, sei[n++] = 0, sei[n++] = 1;
  }
  sei[n++] = 0x06;
  sei[n++] = 5;
  sei[n++] = kSeiPayload;
  memcpy(sei + n, kStampUuid, sizeof kStampUuid);
  n += sizeof kStampUuid;
  for (int i = 0; i < kStampFields; ++i) {
    gchar digits[kStampDigits + 1];
    g_snprintf(digits, sizeof digits, "%016" G_GINT64_MODIFIER "x", times[i]);
    memcpy(sei + n, digits, kStampDigits);
    n += kStampDigits;
  }
  sei[n++] = 0x80;
  GstBuffer *out = gst_buffer_new_memdup(sei, n);
  gst_buffer_copy_into(out, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
  return out;
}

static gssize slice_offset(GstBuffer *buffer, gboolean avc) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return -1;
  }
  gssize at = first_slice(map.data, map.size, avc);
  gst_buffer_unmap(buffer, &map);
  return at;
}

/* The encoder pushes whole pictures (alignment=au) as buffers, or NAL units
 * (alignment=nal, what a payloader downstream asks for) as buffer lists. */
static GstPadProbeReturn stamp_output(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  TirnStandin *self = data;
  gboolean avc = is_avc(pad);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList *list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      GstBuffer *buffer = gst_buffer_list_get(list, i);
      if (GST_BUFFER_PTS_IS_VALID(buffer) && slice_offset(buffer, avc) >= 0) {
        gst_buffer_list_insert(list, i, timing_sei(self, pad, buffer, avc));
        break;
      }
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  gssize at = buffer != NULL && GST_BUFFER_PTS_IS_VALID(buffer) ? slice_offset(buffer, avc) : -1;
  if (at < 0) {
    return GST_PAD_PROBE_OK;
  }
  GstBuffer *out = gst_buffer_new();
  gst_buffer_copy_into(out, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
  out = gst_buffer_append(out, gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, 0, at));
  out = gst_buffer_append(out, timing_sei(self, pad, buffer, avc));
  out = gst_buffer_append(out, gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, at,
                                                      gst_buffer_get_size(buffer) - at));
  gst_buffer_unref(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = out;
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
  self->stamp = g_strcmp0(g_getenv("TIRN_STANDIN_STAMP"), "1") == 0;
  g_mutex_init(&self->stamp_lock);
  self->entered = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, g_free);
  self->left_source = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, g_free);
  if (self->stamp) {
    gst_pad_add_probe(sink_target, GST_PAD_PROBE_TYPE_BUFFER, note_entry, self, NULL);
    gst_pad_add_probe(src_target, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST,
                      stamp_output, self, NULL);
  }
  gst_object_unref(sink_target);
  gst_object_unref(src_target);
}

static void finalize(GObject *object) {
  TirnStandin *self = (TirnStandin *)object;
  if (self->entered != NULL) {
    g_hash_table_destroy(self->entered);
    g_hash_table_destroy(self->left_source);
    g_mutex_clear(&self->stamp_lock);
  }
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

static void class_init(gpointer klass, gpointer data) {
  const Variant *variant = data;
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  ((TirnStandinClass *)klass)->variant = variant;

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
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
