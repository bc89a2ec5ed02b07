/*
 * Builds the audio half of a GStreamer capture pipeline: a capture source, conversion and
 * resampling, an Opus encoder and an RTP payloader, linked into a webrtcbin. makeSource tries
 * sources in order: a process-loopback element when wasapi2src is absent, a process target exists
 * and the system offers that element; then wasapi2src or wasapisrc in loopback mode; then pulsesrc
 * on a discovered monitor device. AudioSystem bundles factory lookup, element creation,
 * window-to-PID lookup, monitor discovery and the process-loopback maker, so buildAudioBranch can
 * run against a substituted system. buildAudioBranch creates all five elements before touching the
 * pipeline, then adds and links them under a BranchGuard that removes them again if any step
 * throws.
 */
#include "audio/audio_branch.hpp"

#include "audio/monitor_source.hpp"
#include "audio/window_process.hpp"
#include "log.hpp"

#include <tirn/error.hpp>
#include <tirn/owned.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tirncap::audio {

namespace {

// Music-grade stereo Opus; well inside what WebRTC receivers accept.
constexpr int kOpusBitrate = 128000;
// 10 ms frames and the low-delay mode keep the audio in step with the video.
constexpr const char *kOpusFrameSize = "10";
constexpr const char *kOpusAudioType = "restricted-lowdelay";
// The payload type WebRTC peers conventionally give Opus.
constexpr guint kOpusPayloadType = 111;

// One full reference to an element (or pad).
using ElementRef = tirn::Owned<GstElement, gst_object_unref>;
using PadRef = tirn::Owned<GstPad, gst_object_unref>;

// gst_object_ref_sink turns a floating reference into a full one, so the ElementRef keeps its own
// reference whether or not a bin later adds the element; a null element throws the given failure
// text instead.
ElementRef make(const AudioSystem &system, const char *factory, const char *name,
                const std::string &failure) {
  GstElement *element = system.makeElement(factory, name);
  if (!element) {
    throw tirn::Error(failure);
  }
  return ElementRef(GST_ELEMENT(gst_object_ref_sink(element)));
}

bool hasProperty(GstElement *element, const char *property) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), property) != nullptr;
}

// Sets an enumeration by its nick; a missing nick keeps the default, with a
// warning.
void setEnumByNick(GstElement *element, const char *property, const char *nick) {
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  // A missing property returns silently, without the warning that a missing nick gets.
  if (!spec) {
    return;
  }
  // A property that is not an enumeration is handled like an unknown nick: warning, default kept.
  const GEnumValue *value =
      G_IS_PARAM_SPEC_ENUM(spec)
          ? g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, nick)
          : nullptr;
  if (!value) {
    TIRN_LOG_WARN(log::kAudio, "[audio] {}: {} has no value '{}' — leaving default",
                  GST_ELEMENT_NAME(element), property, nick);
    return;
  }
  g_object_set(element, property, value->value, nullptr);
}

// Sets a numeric property from an unsigned value, converted to whatever
// integer type the element declares.
void setUnsigned(GstElement *element, const char *property, guint number) {
  // A uint GValue lets g_object_set_property convert to the property's declared integer type,
  // which the varargs g_object_set would not do.
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_UINT);
  g_value_set_uint(&value, number);
  g_object_set_property(G_OBJECT(element), property, &value);
  g_value_unset(&value);
}

// The process tree a capture asks for: a window share's owner, else the
// process to leave out. Nothing for plain whole-system audio.
struct ProcessTarget {
  std::optional<std::uint32_t> windowPid;
  std::optional<std::uint32_t> excludePid;
  bool any() const { return windowPid || excludePid; }
};

ProcessTarget processTarget(const AudioSystem &system, std::optional<std::uint64_t> windowHandle,
                            bool isWindowCapture, std::optional<std::uint32_t> excludePid) {
  // excludePid passes through unchanged; windowPid is filled only for a window capture that has a
  // handle.
  ProcessTarget target{std::nullopt, excludePid};
  if (isWindowCapture && windowHandle) {
    target.windowPid = system.windowProcessId(*windowHandle);
    // A lookup result of 0 means no owner was found, so the target falls back to exclude mode, or
    // to no target when excludePid is also empty.
    if (target.windowPid == 0u) {
      target.windowPid.reset();
    }
  }
  return target;
}

// Sets loopback-mode and loopback-target-pid: only the shared window's
// process tree for a window share, else everything but the excluded tree.
// `source` has both properties.
void setProcessLoopback(GstElement *source, const char *name, const ProcessTarget &target) {
  // Reached only when target.any() holds, so without a window PID the excluded PID is the one that
  // is set.
  if (target.windowPid) {
    setEnumByNick(source, "loopback-mode", "include-process-tree");
    setUnsigned(source, "loopback-target-pid", *target.windowPid);
    TIRN_LOG_INFO(log::kAudio, "[audio] {}: per-window audio (include process tree PID {})", name,
                  *target.windowPid);
  } else {
    setEnumByNick(source, "loopback-mode", "exclude-process-tree");
    setUnsigned(source, "loopback-target-pid", *target.excludePid);
    TIRN_LOG_INFO(log::kAudio, "[audio] {}: system audio excluding process tree PID {}", name,
                  *target.excludePid);
  }
}

// Per-process loopback on wasapi2src, where the element has it.
void configureWasapi2(GstElement *source, const ProcessTarget &target) {
  if (!target.any()) {
    return;
  }
  // Property presence tells whether this wasapi2src supports process loopback; without it the
  // element is kept and captures whole-system audio.
  if (!hasProperty(source, "loopback-target-pid")) {
    TIRN_LOG_WARN(log::kAudio, "[audio] wasapi2src lacks process-loopback (OS < Win10 20348?) — "
                               "capturing whole-system audio");
    return;
  }
  setProcessLoopback(source, "wasapi2src", target);
}

// Opens `source` (NULL→READY and back) to learn whether it can capture at
// all; throws with the element's own account when it cannot.
void openOnce(GstElement *source) {
  // A private bus is attached just for the trial, so the error message posted by a failed
  // NULL→READY change can be popped afterwards; it is detached again before returning.
  tirn::Owned<GstBus, gst_object_unref> bus(gst_bus_new());
  gst_element_set_bus(source, bus.get());
  const bool opened = gst_element_set_state(source, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  // Set back to NULL either way, so the caller gets the element in the state it was created in.
  gst_element_set_state(source, GST_STATE_NULL);
  gst_element_set_bus(source, nullptr);
  if (opened) {
    return;
  }
  std::vector<std::string> causes;
  if (GstMessage *message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    // The debug text starts with where the element posted from; its last
    // line is the element's own account.
    const std::string detail = debug && *debug ? debug : error->message;
    // Without a newline rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept;
    // "a\nb" keeps "b".
    causes.push_back(detail.substr(detail.rfind('\n') + 1));
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
  }
  // Thrown even when no error message was posted, with an empty cause list.
  throw tirn::Error(
      "Per-process audio is not available (process loopback needs Windows 10 build 20348 or "
      "later)",
      causes);
}

// Our own process-loopback source for `target`, opened once.
ElementRef makeProcessLoopback(const AudioSystem &system, const ProcessTarget &target) {
  GstElement *made = system.makeProcessLoopback("audio-src");
  if (!made) {
    throw tirn::Error(std::string("Failed to create ") + kProcessLoopbackName + " (loopback)");
  }
  ElementRef source(GST_ELEMENT(gst_object_ref_sink(made)));
  g_object_set(source.get(), "loopback", TRUE, nullptr);
  setProcessLoopback(source.get(), kProcessLoopbackName, target);
  // Opened at build time, so an unsupported system fails the branch before anything is added to
  // the pipeline.
  openOnce(source.get());
  TIRN_LOG_INFO(log::kAudio, "[audio] Using {} (WASAPI process loopback)", kProcessLoopbackName);
  return source;
}

ElementRef makeSource(const AudioSystem &system, std::optional<std::uint64_t> windowHandle,
                      bool isWindowCapture, std::optional<std::uint32_t> excludePid) {
  const ProcessTarget target = processTarget(system, windowHandle, isWindowCapture, excludePid);
  const bool wasapi2 = system.hasFactory("wasapi2src");
  // wasapi2src wins whenever it exists, even with a process target; the separate loopback element
  // is used only without it.
  if (!wasapi2 && target.any() && system.makeProcessLoopback) {
    return makeProcessLoopback(system, target);
  }
  const char *factory = wasapi2                          ? "wasapi2src"
                        : system.hasFactory("wasapisrc") ? "wasapisrc"
                                                         : nullptr;
  if (factory) {
    ElementRef source = make(system, factory, "audio-src",
                             std::string("Failed to create ") + factory + " (loopback)");
    // Set only where declared, since g_object_set on an unknown property does not set anything.
    if (hasProperty(source.get(), "loopback")) {
      g_object_set(source.get(), "loopback", TRUE, nullptr);
    }
    if (wasapi2) {
      configureWasapi2(source.get(), target);
    } else if (isWindowCapture || excludePid) {
      TIRN_LOG_WARN(log::kAudio, "[audio] legacy wasapisrc cannot do per-process loopback — "
                                 "capturing whole-system audio");
    }
    TIRN_LOG_INFO(log::kAudio, "[audio] Using {} (WASAPI loopback)", factory);
    return source;
  }

  // Neither WASAPI factory exists: PulseAudio path, where the process target plays no part and
  // discovery errors are rethrown with context.
  std::string device;
  try {
    device = system.discoverMonitor();
  } catch (const std::exception &e) {
    throw tirn::Error::context("Failed to discover audio monitor device", e);
  }
  ElementRef source = make(system, "pulsesrc", "audio-src",
                           "Failed to create pulsesrc (is gst-plugins-good installed?)");
  g_object_set(source.get(), "device", device.c_str(), nullptr);
  TIRN_LOG_INFO(log::kAudio, "[audio] Using pulsesrc (monitor: {})", device);
  return source;
}

// The five elements in chain order; removes from the pipeline whichever of
// them are still in it unless dismissed.
class BranchGuard {
public:
  // Keeps a reference to the caller's array, which must outlive the guard.
  BranchGuard(GstElement *pipeline, std::array<ElementRef, 5> &elements)
      : mPipeline(pipeline), mElements(elements) {}
  ~BranchGuard() {
    if (mDismissed) {
      return;
    }
    for (ElementRef &element : mElements) {
      // The parent check skips elements never added, as when gst_bin_add fails partway; each
      // removed element is first set to NULL, and the array's own references still release it
      // afterwards.
      if (GST_OBJECT_PARENT(element.get()) == GST_OBJECT(mPipeline)) {
        gst_element_set_state(element.get(), GST_STATE_NULL);
        gst_bin_remove(GST_BIN(mPipeline), element.get());
      }
    }
  }
  void dismiss() { mDismissed = true; }
  BranchGuard(const BranchGuard &) = delete;
  BranchGuard &operator=(const BranchGuard &) = delete;

private:
  GstElement *mPipeline;
  std::array<ElementRef, 5> &mElements;
  bool mDismissed = false;
};

void linkToWebrtc(GstElement *pay, GstElement *webrtcbin) {
  PadRef src(gst_element_get_static_pad(pay, "src"));
  if (!src) {
    throw tirn::Error("rtpopuspay has no src pad");
  }
  // Each call requests a new sink pad from webrtcbin; PadRef drops both pad references on every
  // path.
  PadRef sink(gst_element_request_pad_simple(webrtcbin, "sink_%u"));
  if (!sink) {
    throw tirn::Error("webrtcbin: failed to request audio sink pad");
  }
  const GstPadLinkReturn linked = gst_pad_link(src.get(), sink.get());
  if (GST_PAD_LINK_FAILED(linked)) {
    // On a failed link the requested pad is released, so webrtcbin is not left with an unlinked
    // sink pad.
    gst_element_release_request_pad(webrtcbin, sink.get());
    throw tirn::Error("Failed to link rtpopuspay → webrtcbin", {gst_pad_link_get_name(linked)});
  }
}

} // namespace

AudioSystem AudioSystem::system() {
  return AudioSystem{
      [](const char *factory) {
        // Only existence matters, so the factory found by the lookup is unreferenced at once.
        GstElementFactory *found = gst_element_factory_find(factory);
        if (found) {
          gst_object_unref(found);
        }
        return found != nullptr;
      },
      [](const char *factory, const char *name) { return gst_element_factory_make(factory, name); },
      ::tirncap::audio::windowProcessId,
      discoverMonitorSource,
      processLoopbackSource(),
  };
}

void buildAudioBranch(GstElement *pipeline, GstElement *webrtcbin,
                      std::optional<std::uint64_t> windowHandle, bool isWindowCapture,
                      std::optional<std::uint32_t> excludePid, const AudioSystem &system) {
  // All five are created before any is added: a throw here leaves the pipeline untouched, and the
  // ElementRefs already made free their elements.
  std::array<ElementRef, 5> elements{
      makeSource(system, windowHandle, isWindowCapture, excludePid),
      make(system, "audioconvert", "audio-convert", "Failed to create audioconvert"),
      make(system, "audioresample", "audio-resample", "Failed to create audioresample"),
      make(system, "opusenc", "opus-enc",
           "Failed to create opusenc (is gst-plugins-base installed?)"),
      make(system, "rtpopuspay", "opus-pay",
           "Failed to create rtpopuspay (is gst-plugins-good installed?)"),
  };
  // Indices follow the array order: 3 is opusenc, 4 is rtpopuspay.
  GstElement *encoder = elements[3].get();
  g_object_set(encoder, "bitrate", kOpusBitrate, nullptr);
  setEnumByNick(encoder, "frame-size", kOpusFrameSize);
  setEnumByNick(encoder, "audio-type", kOpusAudioType);
  g_object_set(elements[4].get(), "pt", kOpusPayloadType, nullptr);

  // Armed only once creation is done; it covers the adds, the links within the chain and the link
  // to webrtcbin.
  BranchGuard guard(pipeline, elements);
  for (ElementRef &element : elements) {
    if (!gst_bin_add(GST_BIN(pipeline), element.get())) {
      throw tirn::Error("Failed to add audio elements", {GST_ELEMENT_NAME(element.get())});
    }
  }
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    if (!gst_element_link(elements[i].get(), elements[i + 1].get())) {
      throw tirn::Error("Failed to link audio branch",
                        {std::string(GST_ELEMENT_NAME(elements[i].get())) + " → " +
                         GST_ELEMENT_NAME(elements[i + 1].get())});
    }
  }
  linkToWebrtc(elements[4].get(), webrtcbin);
  // From here the pipeline holds its own references; the array's references are dropped when the
  // function returns.
  guard.dismiss();

  for (ElementRef &element : elements) {
    // Brings each element to the pipeline's current state, so the branch also starts in a pipeline
    // that is already running; this comes after every link is made.
    gst_element_sync_state_with_parent(element.get());
  }
  TIRN_LOG_INFO(log::kAudio, "[audio] Pipeline branch: <system audio> → opusenc(128kbps, 10ms, "
                             "lowdelay) → webrtcbin");
}

} // namespace tirncap::audio
