/*
 * A GStreamer audio source that captures one process tree, or everything but one, by driving a
 * LoopbackStream. Its three properties copy wasapi2src's loopback settings. open checks them and
 * activates a stream, prepare starts it at the negotiated rate and channels, read blocks on it
 * from the ring buffer's thread, and reset, unprepare and close interrupt or drop it. The stream
 * lives in Private as a shared pointer behind a mutex, so a read keeps its own reference while the
 * state-change thread drops the stored one; create() is what supplies the engine factory.
 */
#include "audio/loopbacksrc.hpp"

#include <tirn/error.hpp>

#include <gst/audio/gstaudiosrc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

// Initialised in class_init before any object logs to it.
GST_DEBUG_CATEGORY_STATIC(loopbacksrc_debug);
#define GST_CAT_DEFAULT loopbacksrc_debug

namespace {

// The values wasapi2src gives its loopback modes.
enum LoopbackMode { kModeDefault = 0, kModeInclude = 1, kModeExclude = 2 };

// Property ids start at 1 because GObject rejects id 0.
enum Property { kPropLoopback = 1, kPropMode, kPropPid };

// What downstream gets unless it asks for something else: what the audio
// helper delivers and Opus encodes without resampling.
constexpr int kPreferredRate = 48000;
constexpr int kPreferredChannels = 2;

// The enum type is registered once, on first use; the zero entry ends the table as
// g_enum_register_static requires.
GType modeType() {
  static GType type = [] {
    static const GEnumValue values[] = {
        {kModeDefault, "TIRNCAP_LOOPBACK_MODE_DEFAULT", "default"},
        {kModeInclude, "TIRNCAP_LOOPBACK_MODE_INCLUDE_PROCESS_TREE", "include-process-tree"},
        {kModeExclude, "TIRNCAP_LOOPBACK_MODE_EXCLUDE_PROCESS_TREE", "exclude-process-tree"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("TirnCapLoopbackMode", values);
  }();
  return type;
}

// Allocated with new in init and deleted in finalize, because GObject instance memory does not run
// C++ constructors or destructors.
struct Private {
  // Fixed at creation.
  tirncap::audio::EngineFactory engines;

  // Properties, under the object lock.
  bool loopback = true;
  int mode = kModeDefault;
  guint pid = 0;

  // The activation the element opened with (state-change thread).
  tirn::audio::LoopbackActivation activation;

  // The running capture: set and dropped by the state-change thread, used
  // by the ring buffer's thread (read, delay) and by reset from any thread.
  // A reader holds its own reference while it waits.
  std::mutex mutex;
  std::shared_ptr<tirncap::audio::LoopbackStream> stream; // guarded by mutex

  // Copies the pointer under the lock, so the caller keeps the stream alive after the lock is
  // released.
  std::shared_ptr<tirncap::audio::LoopbackStream> current() {
    std::lock_guard lock(mutex);
    return stream;
  }
  // The stream is taken out under the lock but interrupted outside it, so a blocked read returns
  // at once. The last reference, possibly the reader's, then destroys the stream and joins its
  // engine thread without p.mutex held.
  void drop() {
    std::shared_ptr<tirncap::audio::LoopbackStream> old;
    {
      std::lock_guard lock(mutex);
      old.swap(stream);
    }
    if (old) {
      old->interrupt();
    }
  }
};

} // namespace

// The parent instance comes first, as GObject casts require.
struct TirnCapLoopbackSrc {
  GstAudioSrc parent;
  Private *priv;
};

struct TirnCapLoopbackSrcClass {
  GstAudioSrcClass parentClass;
};

G_DEFINE_TYPE(TirnCapLoopbackSrc, tirn_cap_loopback_src, GST_TYPE_AUDIO_SRC)

namespace {

// Negotiation stays within F32LE, 8000 to 192000 Hz and one or two channels; srcFixate picks a
// point inside these ranges.
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw,format=F32LE,layout=interleaved,rate=(int)[8000,192000],"
                    "channels=(int)[1,2]"));

// Valid only for instances of this type.
Private &priv(gpointer object) {
  return *reinterpret_cast<TirnCapLoopbackSrc *>(object)->priv;
}

// Set under the object lock, the same lock srcOpen holds while reading all three values together.
void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
  Private &p = priv(object);
  GST_OBJECT_LOCK(object);
  switch (id) {
  case kPropLoopback:
    p.loopback = g_value_get_boolean(value);
    break;
  case kPropMode:
    p.mode = g_value_get_enum(value);
    break;
  case kPropPid:
    p.pid = g_value_get_uint(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    break;
  }
  GST_OBJECT_UNLOCK(object);
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *spec) {
  Private &p = priv(object);
  GST_OBJECT_LOCK(object);
  switch (id) {
  case kPropLoopback:
    g_value_set_boolean(value, p.loopback);
    break;
  case kPropMode:
    g_value_set_enum(value, p.mode);
    break;
  case kPropPid:
    g_value_set_uint(value, p.pid);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    break;
  }
  GST_OBJECT_UNLOCK(object);
}

// A new capture for the opened activation; posts the element error and
// returns null when the engine cannot be activated.
std::shared_ptr<tirncap::audio::LoopbackStream> activate(GstAudioSrc *src) {
  Private &p = priv(src);
  try {
    // The constructor throws when COM set-up or activation fails; the exception text becomes the
    // error's debug detail.
    return std::make_shared<tirncap::audio::LoopbackStream>(p.engines, p.activation);
  } catch (const std::exception &e) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Process loopback capture is not available."),
                      ("%s", e.what()));
    return nullptr;
  }
}

// Reads the three properties once under the lock and checks them in order (loopback, then mode,
// then pid); the first failing check posts its error and fails the open.
gboolean srcOpen(GstAudioSrc *src) {
  Private &p = priv(src);
  GST_OBJECT_LOCK(src);
  const bool loopback = p.loopback;
  const int mode = p.mode;
  const guint pid = p.pid;
  GST_OBJECT_UNLOCK(src);
  if (!loopback) {
    GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("Only loopback capture is possible."),
                      ("loopback is false"));
    return FALSE;
  }
  if (mode == kModeDefault) {
    GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("No process tree to capture or leave out."),
                      ("loopback-mode must be include-process-tree or exclude-process-tree"));
    return FALSE;
  }
  if (pid == 0) {
    GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("No process tree to capture or leave out."),
                      ("loopback-target-pid is 0"));
    return FALSE;
  }
  // Kept so srcPrepare can activate a new stream with the same values after a stop, without
  // reading the properties again.
  p.activation = {pid, mode == kModeInclude ? tirn::audio::LoopbackMode::IncludeTargetProcessTree
                                            : tirn::audio::LoopbackMode::ExcludeTargetProcessTree};
  GST_INFO_OBJECT(src, "%s process tree of PID %u",
                  mode == kModeInclude ? "including" : "excluding", pid);
  std::shared_ptr<tirncap::audio::LoopbackStream> stream = activate(src);
  if (!stream) {
    return FALSE;
  }
  // Stored only after activation succeeded, so a failed open leaves no stream behind.
  std::lock_guard lock(p.mutex);
  p.stream = std::move(stream);
  return TRUE;
}

gboolean srcPrepare(GstAudioSrc *src, GstAudioRingBufferSpec *spec) {
  Private &p = priv(src);
  // A stream is started once: after a stop the element activates anew.
  std::shared_ptr<tirncap::audio::LoopbackStream> stream = p.current();
  if (!stream) {
    stream = activate(src);
    if (!stream) {
      return FALSE;
    }
    std::lock_guard lock(p.mutex);
    p.stream = stream;
  }
  // The spec carries the caps already negotiated and fixated, so rate and channels lie within the
  // pad template's ranges.
  const auto rate = static_cast<std::uint32_t>(GST_AUDIO_INFO_RATE(&spec->info));
  const auto channels = static_cast<std::uint32_t>(GST_AUDIO_INFO_CHANNELS(&spec->info));
  try {
    stream->start(rate, channels);
  } catch (const std::exception &e) {
    GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("Could not start process loopback capture."),
                      ("%s", e.what()));
    // Dropping the stream means the next prepare activates a new one instead of retrying a stream
    // that is already spent.
    p.drop();
    return FALSE;
  }
  // Each notice becomes an element warning on the bus; the capture still goes ahead.
  for (const std::string &notice : stream->notices()) {
    GST_ELEMENT_WARNING(src, RESOURCE, SETTINGS, ("%s", notice.c_str()), (nullptr));
  }
  GST_INFO_OBJECT(src, "capturing %u Hz, %u channels", rate, channels);
  return TRUE;
}

gboolean srcUnprepare(GstAudioSrc *src) {
  // The interrupt inside drop wakes a read blocked on the ring buffer's thread so the parent can
  // stop it.
  priv(src).drop();
  return TRUE;
}

gboolean srcClose(GstAudioSrc *src) {
  priv(src).drop();
  return TRUE;
}

// Runs on the ring buffer's thread and always reports `length` bytes. Without a stream it supplies
// silence, so the ring buffer keeps moving.
guint srcRead(GstAudioSrc *src, gpointer data, guint length, GstClockTime *) {
  std::shared_ptr<tirncap::audio::LoopbackStream> stream = priv(src).current();
  auto *bytes = static_cast<std::uint8_t *>(data);
  if (!stream) {
    std::memset(bytes, 0, length);
    return length;
  }
  std::string error;
  const auto result = stream->read(bytes, length, error);
  // The stream answers Failed only once, so the error is posted once; later reads block until an
  // interrupt.
  if (result == tirncap::audio::LoopbackStream::Read::Failed) {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("Process loopback capture failed."),
                      ("%s", error.c_str()));
  }
  if (result != tirncap::audio::LoopbackStream::Read::Filled) {
    // The segment is handed on whole; what could not be read is silence.
    // (The copied part is at the front; the rest is unspecified.)
    std::memset(bytes, 0, length);
  }
  return length;
}

// The frames queued in the stream are reported as the source's delay, or none without a stream.
guint srcDelay(GstAudioSrc *src) {
  std::shared_ptr<tirncap::audio::LoopbackStream> stream = priv(src).current();
  return stream ? static_cast<guint>(stream->queuedFrames()) : 0;
}

// The interrupt makes the current read return, and the next read starts from fresh audio.
void srcReset(GstAudioSrc *src) {
  if (std::shared_ptr<tirncap::audio::LoopbackStream> stream = priv(src).current()) {
    stream->interrupt();
  }
}

// Each structure is moved to the value nearest 48000 Hz and 2 channels within its ranges; for
// example, a rate range of [8000,44100] fixates to 44100. The parent's fixate then settles any
// other fields.
GstCaps *srcFixate(GstBaseSrc *src, GstCaps *caps) {
  caps = gst_caps_make_writable(caps);
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure *s = gst_caps_get_structure(caps, i);
    gst_structure_fixate_field_nearest_int(s, "rate", kPreferredRate);
    gst_structure_fixate_field_nearest_int(s, "channels", kPreferredChannels);
  }
  return GST_BASE_SRC_CLASS(tirn_cap_loopback_src_parent_class)->fixate(src, caps);
}

void finalize(GObject *object) {
  // Deleting Private releases its stored stream reference; the stream itself ends once no reader
  // holds one.
  delete reinterpret_cast<TirnCapLoopbackSrc *>(object)->priv;
  G_OBJECT_CLASS(tirn_cap_loopback_src_parent_class)->finalize(object);
}

} // namespace

// Wires the GObject property handlers and the GstAudioSrc virtual methods to the functions above.
static void tirn_cap_loopback_src_class_init(TirnCapLoopbackSrcClass *klass) {
  GST_DEBUG_CATEGORY_INIT(loopbacksrc_debug, "tirncaploopbacksrc", 0,
                          "TirnCap process loopback source");
  GObjectClass *objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  objectClass->finalize = finalize;
  // The properties are flagged as mutable up to READY, matching srcOpen, which reads them only
  // once.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      objectClass, kPropLoopback,
      g_param_spec_boolean("loopback", "Loopback", "Capture what is played (always)", TRUE, flags));
  g_object_class_install_property(
      objectClass, kPropMode,
      g_param_spec_enum("loopback-mode", "Loopback mode",
                        "Include or leave out the target's process tree", modeType(), kModeDefault,
                        flags));
  g_object_class_install_property(
      objectClass, kPropPid,
      g_param_spec_uint("loopback-target-pid", "Loopback target PID",
                        "The process whose tree is included or left out", 0, G_MAXUINT32, 0,
                        flags));

  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      elementClass, "TirnCap process loopback source", "Source/Audio",
      "Captures the audio of one process tree, or of everything but one process tree", "TirnSpace");
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
  GST_BASE_SRC_CLASS(klass)->fixate = srcFixate;
  GstAudioSrcClass *audioClass = GST_AUDIO_SRC_CLASS(klass);
  audioClass->open = srcOpen;
  audioClass->prepare = srcPrepare;
  audioClass->unprepare = srcUnprepare;
  audioClass->close = srcClose;
  audioClass->read = srcRead;
  audioClass->delay = srcDelay;
  audioClass->reset = srcReset;
}

static void tirn_cap_loopback_src_init(TirnCapLoopbackSrc *src) {
  // Private is created here, so priv() is valid for every instance from this point on.
  src->priv = new Private;
  // The system clock stays the pipeline's: this source's sample count is
  // not a device clock (silence is made up while nothing plays).
  gst_audio_base_src_set_provide_clock(GST_AUDIO_BASE_SRC(src), FALSE);
}

namespace tirncap::loopbacksrc {

GType type() {
  return tirn_cap_loopback_src_get_type();
}

GstElement *create(const char *name, audio::EngineFactory engines) {
  // The engine factory is set right after construction and before any state change, so open and
  // prepare always see it.
  auto *element = GST_ELEMENT(g_object_new(type(), "name", name, nullptr));
  priv(element).engines = std::move(engines);
  return element;
}

} // namespace tirncap::loopbacksrc
