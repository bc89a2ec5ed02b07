// The Direct3D 11 screen source against d3d11screencapturesrc elements as
// different GStreamer builds make them: with Windows Graphics Capture (window
// handle and the "wgc" capture API), without it (desktop duplication only:
// monitors, no windows), with the capture API but not its "wgc" value, and
// an older one without monitor handles. The elements are stand-ins
// registered in this process under the real names; only their properties
// matter here, since the source is built but never played.
#include "pipeline/video_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon_log.hpp"
#include "pipeline/gst_ptr.hpp"

namespace tirncap {
namespace {

// What a build of the element offers.
enum class Build { WithWgc, DxgiOnly, ApiWithoutWgc, NoMonitorHandle };

// Property ids start at 1 because GObject reserves id 0; setProperty and getProperty switch on
// these same ids, and srcClassInit installs each id only for the builds that offer it.
enum Prop {
  kMonitorIndex = 1,
  kMonitorHandle,
  kShowCursor,
  kWindowHandle,
  kCaptureApi,
};

// GstElement comes first, so the element pointer the builder gets is also a pointer to these
// fields, and the tests read them back with a plain reinterpret_cast. Instance memory starts
// zeroed, so a property a build never installs keeps 0 here.
struct StandInSrc {
  GstElement parent;
  gint monitorIndex;
  guint64 monitorHandle;
  gboolean showCursor;
  guint64 windowHandle;
  gint captureApi;
};

// Adds nothing to GstElementClass; standInType uses this size for every type it registers, the
// converter included.
struct StandInSrcClass {
  GstElementClass parent;
};

// Each enum variant is registered once and kept in a function-local static. A second class init,
// or a second test, gets the cached type back instead of registering the same type name again,
// which GLib would reject.
GType captureApiType(bool withWgc) {
  // 0 means "not registered yet"; GLib never returns 0 for a registered type.
  static GType full = 0, dxgiOnly = 0;
  // Both tables end in an all-null entry, the terminator GLib's enum registration expects. Value 1
  // is "wgc" and 0 is "dxgi"; the tests compare captureApi against these two numbers.
  static const GEnumValue fullValues[] = {{0, "DXGI Desktop Duplication", "dxgi"},
                                          {1, "Windows Graphics Capture", "wgc"},
                                          {0, nullptr, nullptr}};
  static const GEnumValue dxgiValues[] = {{0, "DXGI Desktop Duplication", "dxgi"},
                                          {0, nullptr, nullptr}};
  // A reference into the cache, so the registration below fills the slot for this variant.
  GType &type = withWgc ? full : dxgiOnly;
  if (type == 0) {
    type = g_enum_register_static(withWgc ? "TirnTestCaptureApi" : "TirnTestCaptureApiDxgi",
                                  withWgc ? fullValues : dxgiValues);
  }
  return type;
}

// Writes only ids this build installed; GObject routes nothing else here, so a missing property's
// field stays at its zeroed start.
void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *) {
  auto *self = reinterpret_cast<StandInSrc *>(object);
  switch (id) {
  case kMonitorIndex:
    self->monitorIndex = g_value_get_int(value);
    break;
  case kMonitorHandle:
    self->monitorHandle = g_value_get_uint64(value);
    break;
  case kShowCursor:
    self->showCursor = g_value_get_boolean(value);
    break;
  case kWindowHandle:
    self->windowHandle = g_value_get_uint64(value);
    break;
  case kCaptureApi:
    self->captureApi = g_value_get_enum(value);
    break;
  default:
    break;
  }
}

// The mirror of setProperty, so reads through g_object_get see exactly what the source builder
// wrote.
void getProperty(GObject *object, guint id, GValue *value, GParamSpec *) {
  auto *self = reinterpret_cast<StandInSrc *>(object);
  switch (id) {
  case kMonitorIndex:
    g_value_set_int(value, self->monitorIndex);
    break;
  case kMonitorHandle:
    g_value_set_uint64(value, self->monitorHandle);
    break;
  case kShowCursor:
    g_value_set_boolean(value, self->showCursor);
    break;
  case kWindowHandle:
    g_value_set_uint64(value, self->windowHandle);
    break;
  case kCaptureApi:
    g_value_set_enum(value, self->captureApi);
    break;
  default:
    break;
  }
}

// ANY caps in both directions, so these elements link with anything; the source class uses only
// "src", the converter both templates.
GstStaticPadTemplate kSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate kSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Adds one always-present pad for each template the class declares; a class without a "sink"
// template gets a null there, which is skipped, so the source ends up with only its src pad.
void addPads(GTypeInstance *instance, gpointer klass) {
  auto *element = GST_ELEMENT(instance);
  for (GstPadTemplate *templ :
       {gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "src"),
        gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "sink")}) {
    if (templ != nullptr) {
      gst_element_add_pad(element, gst_pad_new_from_template(templ, templ->name_template));
    }
  }
}

// After the pads, monitorIndex is set to -1 because zeroed memory would give 0, while the property
// spec below declares -1 as the default; the tests expect -1 when nothing picks a monitor index.
void srcInit(GTypeInstance *instance, gpointer klass) {
  addPads(instance, klass);
  reinterpret_cast<StandInSrc *>(instance)->monitorIndex = -1; // the property's default
}

// srcType passes the Build through class_data, so each build gets its own GType with its own set
// of properties. Which of monitor-handle, window-handle and capture-api exist is what the source
// builder decides on.
void srcClassInit(gpointer klass, gpointer data) {
  const Build build = static_cast<Build>(GPOINTER_TO_INT(data));
  auto *object = G_OBJECT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object, kMonitorIndex, g_param_spec_int("monitor-index", "", "", -1, G_MAXINT, -1, flags));
  // Only the NoMonitorHandle build leaves out monitor-handle.
  if (build != Build::NoMonitorHandle) {
    g_object_class_install_property(
        object, kMonitorHandle,
        g_param_spec_uint64("monitor-handle", "", "", 0, G_MAXUINT64, 0, flags));
  }
  g_object_class_install_property(object, kShowCursor,
                                  g_param_spec_boolean("show-cursor", "", "", FALSE, flags));
  // window-handle and capture-api come as a pair. WithWgc gets the enum with "wgc", ApiWithoutWgc
  // gets the dxgi-only enum, and DxgiOnly and NoMonitorHandle get neither.
  if (build == Build::WithWgc || build == Build::ApiWithoutWgc) {
    g_object_class_install_property(
        object, kWindowHandle,
        g_param_spec_uint64("window-handle", "", "", 0, G_MAXUINT64, 0, flags));
    // Default 0 is the "dxgi" entry, present in both enum variants.
    g_object_class_install_property(object, kCaptureApi,
                                    g_param_spec_enum("capture-api", "", "",
                                                      captureApiType(build == Build::WithWgc), 0,
                                                      flags));
  }
  gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &kSrcTemplate);
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "stand-in screen source",
                                        "Source/Video", "test", "tirn");
}

// Class for the element registered as "d3d11convert": sink and src templates give it both pads, so
// the builder can link it between the source and what follows.
void convertClassInit(gpointer klass, gpointer) {
  gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &kSinkTemplate);
  gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &kSrcTemplate);
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "stand-in converter",
                                        "Filter/Converter/Video", "test", "tirn");
}

// class_size is the same for both kinds, while instance size comes from the caller. instanceInit
// defaults to addPads, which the converter uses; srcType passes srcInit instead.
GType standInType(const char *name, GClassInitFunc classInit, gpointer data, gsize size,
                  GInstanceInitFunc instanceInit = addPads) {
  GTypeInfo info{};
  info.class_size = sizeof(StandInSrcClass);
  info.class_init = classInit;
  info.class_data = data;
  info.instance_size = static_cast<guint>(size);
  info.instance_init = instanceInit;
  return g_type_register_static(GST_TYPE_ELEMENT, name, &info, GTypeFlags(0));
}

// One GType per Build, made on first use and cached. The array's 4 slots and the order of names
// follow the four Build values in declaration order, since both are indexed by the enum's int
// value.
GType srcType(Build build) {
  static GType types[4] = {};
  const char *names[] = {"TirnTestScreenWgc", "TirnTestScreenDxgi", "TirnTestScreenApiNoWgc",
                         "TirnTestScreenNoMonitorHandle"};
  GType &type = types[static_cast<int>(build)];
  if (type == 0) {
    type = standInType(names[static_cast<int>(build)], srcClassInit,
                       GINT_TO_POINTER(static_cast<int>(build)), sizeof(StandInSrc), srcInit);
  }
  return type;
}

// The element this process makes for "d3d11screencapturesrc" from now on.
// A factory registered without a plugin takes the new type when registered
// again under the same name.
void installScreenSource(Build build) {
  // Registering under the same factory name again switches which type the factory makes from now
  // on.
  ASSERT_TRUE(
      gst_element_register(nullptr, "d3d11screencapturesrc", GST_RANK_NONE, srcType(build)));
  gst::ElementPtr probe = gst::ref(gst_element_factory_make("d3d11screencapturesrc", nullptr));
  ASSERT_TRUE(probe);
  // ASSERT failures only return from this helper. Still, a factory that kept an earlier build's
  // type would make every later check test the wrong properties, so this is reported with its own
  // message.
  ASSERT_EQ(G_OBJECT_TYPE(probe.get()), srcType(build)) << "the factory kept an earlier type";
}

class ScreenSourceD3D11Test : public ::testing::Test {
protected:
  // Runs once for the suite. gst_init precedes every GStreamer call, and the converter's type name
  // can only be registered once per process.
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_element_register(
        nullptr, "d3d11convert", GST_RANK_NONE,
        standInType("TirnTestD3D11Convert", convertClassInit, nullptr, sizeof(GstElement))));
  }

  // Only source and source_type are set; every other field keeps CaptureConfig's default.
  static CaptureConfig config(SourceType type, std::optional<std::uint64_t> source) {
    CaptureConfig c;
    c.source = source;
    c.source_type = type;
    return c;
  }

  static guint children(GstElement *bin) { return GST_BIN(bin)->numchildren; }

  // A fresh bin per test. The refusal test reuses it across all its cases, which only works
  // because a refused build adds nothing to it.
  gst::ElementPtr mBin = gst::ref(gst_bin_new("test"));
};

// Builds that cannot keep the capture to the pick: refused, nothing built.
TEST_F(ScreenSourceD3D11Test, RefusesWhatTheElementCannotKeepTo) {
  struct Case {
    Build build;
    SourceType type;
    std::uint64_t source;
    const char *message;
  };
  const Case cases[] = {
      {Build::DxgiOnly, SourceType::Window, 0x30a2e,
       "Cannot capture just the window: d3d11screencapturesrc has no window-handle and no "
       "capture-api \"wgc\" (Windows Graphics Capture)"},
      {Build::ApiWithoutWgc, SourceType::Window, 0x30a2e,
       "Cannot capture just the window: d3d11screencapturesrc has no capture-api \"wgc\" (Windows "
       "Graphics Capture)"},
      // A window id that does not parse is still a window capture.
      {Build::DxgiOnly, SourceType::Window, 0,
       "Cannot capture just the window: d3d11screencapturesrc has no window-handle and no "
       "capture-api \"wgc\" (Windows Graphics Capture)"},
      {Build::NoMonitorHandle, SourceType::Monitor, 0x10001,
       "Cannot capture just the monitor: d3d11screencapturesrc has no monitor-handle"},
  };
  // Because mBin is shared across cases, a refusal that left an element behind fails its own child
  // count and every case after it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    installScreenSource(c.build);
    // Returning normally is a failure. Any exception other than SourceRefused escapes the loop and
    // fails the test.
    try {
      pipeline::buildVideoSource(mBin.get(), config(c.type, c.source));
      ADD_FAILURE() << "the source was built";
    } catch (const pipeline::SourceRefused &e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_TRUE(e.causes().empty());
    }
    EXPECT_EQ(children(mBin.get()), 0u) << "a refused source leaves nothing in the pipeline";
  }
}

// Builds that can: the element carries exactly the pick.
TEST_F(ScreenSourceD3D11Test, SetsThePickOnAnElementThatTakesIt) {
  // Expected element state after building. For example, a WithWgc window pick of 0x30a2e expects
  // window-handle 0x30a2e, monitor-handle 0, monitor-index -1 and capture-api 1.
  struct Case {
    Build build;
    SourceType type;
    std::optional<std::uint64_t> source;
    guint64 windowHandle;
    guint64 monitorHandle;
    gint monitorIndex;
    std::optional<gint> captureApi; // nothing: the element has none
    bool warnsOfDesktopDuplication;
  };
  const Case cases[] = {
      {Build::WithWgc, SourceType::Window, 0x30a2e, 0x30a2e, 0, -1, 1, false},
      {Build::WithWgc, SourceType::Monitor, 0x10001, 0, 0x10001, -1, 1, false},
      {Build::WithWgc, SourceType::Monitor, std::nullopt, 0, 0, -1, 1, false},
      // A monitor is the same monitor through desktop duplication: captured,
      // and the log says which method.
      {Build::DxgiOnly, SourceType::Monitor, 0x10001, 0, 0x10001, -1, std::nullopt, true},
      {Build::ApiWithoutWgc, SourceType::Monitor, 0x10001, 0, 0x10001, -1, 0, true},
      {Build::NoMonitorHandle, SourceType::Monitor, 0, 0, 0, -1, std::nullopt, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "build " << static_cast<int>(c.build) << ", "
                                      << (c.type == SourceType::Window ? "window " : "monitor ")
                                      << c.source.value_or(0));
    installScreenSource(c.build);
    // A new bin for each case, since a successful build leaves three elements in it.
    gst::ElementPtr bin = gst::ref(gst_bin_new("graph"));
    // Collects log messages from here on; compared with the expected warning at the end.
    testing::DaemonLog log("warn");
    // The returned tail is the last element of the chain, named "video-caps", and the bin holds
    // three children in all.
    GstElement *tail = pipeline::buildVideoSource(bin.get(), config(c.type, c.source));
    EXPECT_STREQ(GST_ELEMENT_NAME(tail), "video-caps");
    EXPECT_EQ(children(bin.get()), 3u);

    gst::ElementPtr src(gst_bin_get_by_name(GST_BIN(bin.get()), "video-src"));
    ASSERT_TRUE(src);
    // Valid only because installScreenSource made the factory produce this struct's type.
    auto *state = reinterpret_cast<StandInSrc *>(src.get());
    EXPECT_EQ(state->windowHandle, c.windowHandle);
    EXPECT_EQ(state->monitorHandle, c.monitorHandle);
    EXPECT_EQ(state->monitorIndex, c.monitorIndex);
    EXPECT_TRUE(state->showCursor);
    // Skipped for builds that have no capture-api property.
    if (c.captureApi) {
      EXPECT_EQ(state->captureApi, *c.captureApi);
    }
    // The desktop-duplication warning is expected exactly for monitor captures on builds without a
    // "wgc" capture API.
    const std::vector<std::string> expected =
        c.warnsOfDesktopDuplication
            ? std::vector<std::string>{"WARN [pipeline] d3d11screencapturesrc has no capture-api "
                                       "\"wgc\" — capturing the monitor through DXGI desktop "
                                       "duplication"}
            : std::vector<std::string>{};
    EXPECT_EQ(log.messages(), expected);
  }
}

} // namespace
} // namespace tirncap
