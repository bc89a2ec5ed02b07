/* tirnx264enc: a small H.264 encoder element around libx264, for the
 * Windows build's stand-in encoder only (the plugin set that holds x264enc
 * is not built there). It takes NV12 or I420, always writes Annex B
 * constrained-baseline access units (what the daemon asks of a hardware
 * encoder) and honours forced key units, which the daemon's key-frame fast
 * path depends on. It is built only for tests and never shipped.
 *
 * Properties, named as x264enc names them so the stand-in bin drives both
 * alike: bitrate (kbit/s), key-int-max, bframes (ignored: baseline has
 * none), tune and speed-preset (x264's own preset names).
 */
#include "x264_element.h"

#include <stdint.h>
#include <string.h>

#include <gst/video/video.h>
#include <x264.h>

GST_DEBUG_CATEGORY_STATIC(tirn_x264_debug);
#define GST_CAT_DEFAULT tirn_x264_debug

typedef struct {
  GstVideoEncoder parent;
  /* Created anew by each set_format and closed by stop or the next set_format; while it is NULL,
     handle_frame refuses frames with not-negotiated and drain does nothing. */
  x264_t *encoder;           /* streaming thread only; NULL while stopped */
  /* A held reference to the negotiated input state, kept until stop or the next set_format;
     handle_frame maps frames with its video info and open_encoder reads the geometry from it. */
  GstVideoCodecState *input; /* streaming thread only */
  /* The property fields are read and written under the object lock because set_property may run on
     an application thread while open_encoder copies them on the streaming thread. */
  guint bitrate;             /* kbit/s; object lock */
  guint key_int_max;         /* object lock */
  /* Stored and reported back only: open_encoder never reads it, and the baseline profile leaves no
     B-frames to set. */
  guint bframes;             /* object lock */
  gchar *tune;               /* object lock */
  gchar *speed_preset;       /* object lock */
} TirnX264Enc;

typedef struct {
  GstVideoEncoderClass parent_class;
} TirnX264EncClass;

enum { PROP_0, PROP_BITRATE, PROP_KEY_INT_MAX, PROP_BFRAMES, PROP_TUNE, PROP_SPEED_PRESET };

G_DEFINE_TYPE(TirnX264Enc, tirn_x264_enc, GST_TYPE_VIDEO_ENCODER)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format=(string){ NV12, I420 }, "
                                            "width=(int)[ 16, 8192 ], height=(int)[ 16, 8192 ], "
                                            "framerate=(fraction)[ 0/1, MAX ]"));

/* These caps are the same fixed caps that set_format sets as output, so negotiation cannot settle
   on any other stream format or alignment. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, "
                    "profile=(string)constrained-baseline"));

/* Does nothing when no encoder is open; clearing the pointer afterwards is what lets handle_frame,
   drain and finalize tell that it is closed. */
static void close_encoder(TirnX264Enc *self) {
  if (self->encoder) {
    x264_encoder_close(self->encoder);
    self->encoder = NULL;
  }
}

/* Needs self->input set first, as set_format does. The preset and tune fill the defaults, and the
   lines after them override those defaults. With a bitrate of 2048 the encoder targets 2048 kbit/s
   on average, caps peaks at 2048 kbit/s and uses a 2048 kbit buffer, which is about one second of
   stream. */
static gboolean open_encoder(TirnX264Enc *self) {
  const GstVideoInfo *info = &self->input->info;
  x264_param_t param;

  /* The values are copied under the lock so that a concurrent set_property cannot change or free
     the preset and tune strings while x264 reads them. */
  GST_OBJECT_LOCK(self);
  int failed = x264_param_default_preset(&param, self->speed_preset, self->tune);
  param.rc.i_bitrate = (int)self->bitrate;
  param.i_keyint_max = (int)self->key_int_max;
  GST_OBJECT_UNLOCK(self);
  /* The result is checked only after the unlock, so the error is posted without the object lock
     held. */
  if (failed) {
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("unknown x264 preset or tune"), (NULL));
    return FALSE;
  }

  /* Any format other than NV12 is treated as I420; the sink caps admit only these two. */
  param.i_csp =
      GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_NV12 ? X264_CSP_NV12 : X264_CSP_I420;
  param.i_width = GST_VIDEO_INFO_WIDTH(info);
  param.i_height = GST_VIDEO_INFO_HEIGHT(info);
  /* The caps allow a framerate of 0/1, which is variable rate; rate control then assumes 30/1
     instead of dividing by zero. */
  param.i_fps_num = GST_VIDEO_INFO_FPS_N(info) > 0 ? GST_VIDEO_INFO_FPS_N(info) : 30;
  param.i_fps_den = GST_VIDEO_INFO_FPS_N(info) > 0 ? GST_VIDEO_INFO_FPS_D(info) : 1;
  /* The time base matches handle_frame, which hands x264 its timestamps in microseconds. */
  param.i_timebase_num = 1;
  param.i_timebase_den = 1000000; /* pts in microseconds */
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
  param.rc.i_vbv_buffer_size = param.rc.i_bitrate;
  param.b_repeat_headers = 1; /* SPS/PPS with every key frame */
  param.b_annexb = 1;
  param.b_aud = 0;
  /* The profile is applied after every other setting so it can strip whatever the preset enabled
     that baseline forbids, B-frames among them. */
  if (x264_param_apply_profile(&param, "baseline") < 0) {
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("x264 refused the baseline profile"), (NULL));
    return FALSE;
  }
  self->encoder = x264_encoder_open(&param);
  if (!self->encoder) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT,
                      ("x264 could not open an encoder for %dx%d", param.i_width, param.i_height),
                      (NULL));
    return FALSE;
  }
  return TRUE;
}

/* Runs on every caps change. It replaces the stored input state and reopens the encoder, so a new
   resolution or format takes effect from the next frame on. The output caps are always the same. */
static gboolean set_format(GstVideoEncoder *encoder, GstVideoCodecState *state) {
  TirnX264Enc *self = (TirnX264Enc *)encoder;
  if (self->input) {
    gst_video_codec_state_unref(self->input);
  }
  self->input = gst_video_codec_state_ref(state);
  close_encoder(self);
  if (!open_encoder(self)) {
    return FALSE;
  }
  GstCaps *caps =
      gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream, "
                           "alignment=(string)au, profile=(string)constrained-baseline");
  GstVideoCodecState *output = gst_video_encoder_set_output_state(encoder, caps, state);
  gst_video_codec_state_unref(output);
  /* zerolatency: one frame in, one access unit out */
  gst_video_encoder_set_latency(encoder, 0, 0);
  return gst_video_encoder_negotiate(encoder);
}

/* Hands the encoded access unit to the frame it belongs to. */
static GstFlowReturn push_nals(TirnX264Enc *self, x264_nal_t *nals, int size,
                               const x264_picture_t *out) {
  /* Looks up the pending frame whose number came back through x264's opaque field. If that frame
     is gone it takes the oldest pending one, and if no frame is pending at all the encoded data is
     dropped and the stream goes on. */
  GstVideoEncoder *encoder = GST_VIDEO_ENCODER(self);
  /* the input picture's opaque value is the frame's number */
  GstVideoCodecFrame *frame = gst_video_encoder_get_frame(encoder, (int)(intptr_t)out->opaque);
  if (!frame) {
    frame = gst_video_encoder_get_oldest_frame(encoder);
  }
  if (!frame) {
    return GST_FLOW_OK;
  }
  /* x264 lays the payloads of one picture out back to back. */
  frame->output_buffer = gst_buffer_new_memdup(nals[0].p_payload, (gsize)size);
  /* The key-frame flag from x264 decides the sync point, so a forced IDR and any automatic key
     frame both reach downstream as non-delta buffers. */
  if (out->b_keyframe) {
    GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  } else {
    GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
  }
  return gst_video_encoder_finish_frame(encoder, frame);
}

static GstFlowReturn handle_frame(GstVideoEncoder *encoder, GstVideoCodecFrame *frame) {
  TirnX264Enc *self = (TirnX264Enc *)encoder;
  /* No encoder means set_format failed or never ran. */
  if (!self->encoder) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &self->input->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_codec_frame_unref(frame);
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("could not map the input frame"), (NULL));
    return GST_FLOW_ERROR;
  }
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp =
      GST_VIDEO_FRAME_FORMAT(&video) == GST_VIDEO_FORMAT_NV12 ? X264_CSP_NV12 : X264_CSP_I420;
  /* NV12 maps to two planes (Y, then interleaved UV) and I420 to three; each plane's stride is
     passed so that padded rows are read correctly. */
  in.img.i_plane = (int)GST_VIDEO_FRAME_N_PLANES(&video);
  for (int i = 0; i < in.img.i_plane; ++i) {
    in.img.plane[i] = GST_VIDEO_FRAME_PLANE_DATA(&video, i);
    in.img.i_stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&video, i);
  }
  /* Nanoseconds become microseconds, so a PTS of 33,333,333 ns becomes 33,333. A frame without a
     PTS uses its frame number instead. */
  in.i_pts = GST_CLOCK_TIME_IS_VALID(frame->pts) ? (int64_t)(frame->pts / GST_USECOND)
                                                 : (int64_t)frame->system_frame_number;
  /* Carries the frame's number through the encoder to the output picture, because the output may
     belong to an earlier frame than this one. */
  in.opaque = (void *)(intptr_t)frame->system_frame_number;
  /* A forced key unit becomes an IDR; since headers are repeated, that IDR also carries the SPS
     and PPS. */
  in.i_type = GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(frame) ? X264_TYPE_IDR : X264_TYPE_AUTO;

  x264_nal_t *nals = NULL;
  int count = 0;
  int size = x264_encoder_encode(self->encoder, &nals, &count, &in, &out);
  /* x264 has copied the picture by now, so the mapping can go. The base class still lists the
     frame as pending, so push_nals can find it again after this reference is dropped. */
  gst_video_frame_unmap(&video);
  gst_video_codec_frame_unref(frame);
  if (size < 0) {
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("x264 failed to encode a frame"), (NULL));
    return GST_FLOW_ERROR;
  }
  /* Zero bytes means x264 is still holding the frame back; drain emits it later. */
  if (size == 0) {
    return GST_FLOW_OK; /* held back by the encoder */
  }
  return push_nals(self, nals, size, &out);
}

/* Feeds x264 empty input until it has no delayed frames left, until it returns no data, or until
   pushing downstream fails. Each output found this way goes through push_nals, like output from
   handle_frame. */
static GstFlowReturn drain(TirnX264Enc *self) {
  GstFlowReturn ret = GST_FLOW_OK;
  while (self->encoder && ret == GST_FLOW_OK && x264_encoder_delayed_frames(self->encoder) > 0) {
    x264_nal_t *nals = NULL;
    int count = 0;
    x264_picture_t out;
    int size = x264_encoder_encode(self->encoder, &nals, &count, NULL, &out);
    if (size <= 0) {
      break;
    }
    ret = push_nals(self, nals, size, &out);
  }
  return ret;
}

/* The base class calls this at end of stream so that frames still inside x264 are pushed before
   EOS. */
static GstFlowReturn finish(GstVideoEncoder *encoder) {
  return drain((TirnX264Enc *)encoder);
}

/* After this, frames are refused until set_format opens an encoder again for the next stream. */
static gboolean stop(GstVideoEncoder *encoder) {
  TirnX264Enc *self = (TirnX264Enc *)encoder;
  close_encoder(self);
  if (self->input) {
    gst_video_codec_state_unref(self->input);
    self->input = NULL;
  }
  return TRUE;
}

/* New values reach x264 only when open_encoder next runs, which happens on the next caps change;
   an encoder that is already running keeps its settings. */
static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  TirnX264Enc *self = (TirnX264Enc *)object;
  GST_OBJECT_LOCK(self);
  switch (id) {
  case PROP_BITRATE:
    self->bitrate = g_value_get_uint(value);
    break;
  case PROP_KEY_INT_MAX:
    self->key_int_max = g_value_get_uint(value);
    break;
  case PROP_BFRAMES:
    self->bframes = g_value_get_uint(value);
    break;
  case PROP_TUNE:
    g_free(self->tune);
    self->tune = g_value_dup_string(value);
    break;
  case PROP_SPEED_PRESET:
    g_free(self->speed_preset);
    self->speed_preset = g_value_dup_string(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  TirnX264Enc *self = (TirnX264Enc *)object;
  GST_OBJECT_LOCK(self);
  switch (id) {
  case PROP_BITRATE:
    g_value_set_uint(value, self->bitrate);
    break;
  case PROP_KEY_INT_MAX:
    g_value_set_uint(value, self->key_int_max);
    break;
  case PROP_BFRAMES:
    g_value_set_uint(value, self->bframes);
    break;
  case PROP_TUNE:
    g_value_set_string(value, self->tune);
    break;
  case PROP_SPEED_PRESET:
    g_value_set_string(value, self->speed_preset);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void finalize(GObject *object) {
  TirnX264Enc *self = (TirnX264Enc *)object;
  close_encoder(self);
  g_free(self->tune);
  g_free(self->speed_preset);
  G_OBJECT_CLASS(tirn_x264_enc_parent_class)->finalize(object);
}

/* These defaults equal the defaults in the property specs below, so reading a property before
   setting it reports what open_encoder will use. */
static void tirn_x264_enc_init(TirnX264Enc *self) {
  self->bitrate = 2048;
  self->key_int_max = 60;
  self->tune = g_strdup("zerolatency");
  self->speed_preset = g_strdup("ultrafast");
}

static void tirn_x264_enc_class_init(TirnX264EncClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass *encoder_class = GST_VIDEO_ENCODER_CLASS(klass);

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  encoder_class->set_format = set_format;
  encoder_class->handle_frame = handle_frame;
  encoder_class->finish = finish;
  encoder_class->stop = stop;

  const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
  g_object_class_install_property(
      object_class, PROP_BITRATE,
      g_param_spec_uint("bitrate", "Bitrate", "Bitrate in kbit/s", 1, 2048000, 2048, rw));
  g_object_class_install_property(object_class, PROP_KEY_INT_MAX,
                                  g_param_spec_uint("key-int-max", "Key interval",
                                                    "Most frames between key frames", 0, G_MAXINT,
                                                    60, rw));
  g_object_class_install_property(
      object_class, PROP_BFRAMES,
      g_param_spec_uint("bframes", "B-frames", "Ignored: baseline has none", 0, 16, 0, rw));
  g_object_class_install_property(
      object_class, PROP_TUNE,
      g_param_spec_string("tune", "Tune", "x264 tune names", "zerolatency", rw));
  g_object_class_install_property(
      object_class, PROP_SPEED_PRESET,
      g_param_spec_string("speed-preset", "Speed preset", "x264 preset name", "ultrafast", rw));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Test H.264 encoder (libx264)",
                                        "Codec/Encoder/Video", "libx264 for test stand-ins",
                                        "tirn companion suite tests");
  GST_DEBUG_CATEGORY_INIT(tirn_x264_debug, "tirnx264enc", 0, "test libx264 encoder");
}

gboolean tirn_x264_enc_register(GstPlugin *plugin) {
  return gst_element_register(plugin, "tirnx264enc", GST_RANK_NONE, tirn_x264_enc_get_type());
}
