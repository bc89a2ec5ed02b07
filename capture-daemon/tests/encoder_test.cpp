// Encoder selection and tuning against GStreamer's registry, with stand-in
// hardware encoders on the plugin path (this test's environment holds the
// "softmf", "hang" and "hw" sets: mfh264enc without "Hardware",
// qsvh264enc that blocks in its READY change, nvd3d11h264enc that works).
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "daemon_log.hpp"
#include "pipeline/encoder.hpp"

namespace {

using tirncap::pipeline::applyLowLatency;
using tirncap::pipeline::ElementPtr;
using tirncap::pipeline::selectEncoder;
using tirncap::pipeline::setEnumByNick;
using tirncap::testing::DaemonLog;

// Initialises GStreamer once for the whole suite, so the plugin registry is loaded before any test
// asks `selectEncoder` to look up factories.
class Encoder : public ::testing::Test {
protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Reads an enum property's current value and returns its nick. The property's spec is looked up on
// the class so the GValue can be initialised with that exact enum type. It expects an existing
// enum property, and returns "" when the value has no registered entry.
std::string enumNick(GstElement *element, const char *property) {
  GValue value = G_VALUE_INIT;
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  g_value_init(&value, spec->value_type);
  g_object_get_property(G_OBJECT(element), property, &value);
  const GEnumValue *v =
      g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, g_value_get_enum(&value));
  g_value_unset(&value);
  return v ? v->value_nick : "";
}

// The expected log fixes the order in which candidates are tried. Unregistered names are passed
// over at DEBUG. mfh264enc is rejected because its Klass lacks "Hardware". qsvh264enc is rejected
// because its READY change blocks. nvd3d11h264enc is taken.
TEST_F(Encoder, SelectsFirstUsableHardwareCandidateInOrder) {
  DaemonLog capture;
  auto choice = selectEncoder(5000);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->name, "nvd3d11h264enc");
  EXPECT_EQ(choice->payloader, "rtph264pay");

  // Handed over unopened, created with the requested kbit/s.
  GstState state = GST_STATE_VOID_PENDING;
  // A zero timeout reads the element's current state without waiting for any pending change.
  gst_element_get_state(choice->element.get(), &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
  guint bitrate = 0;
  g_object_get(choice->element.get(), "bitrate", &bitrate, nullptr);
  EXPECT_EQ(bitrate, 5000u);

  const std::vector<std::string> expected = {
      "DEBUG [encoder] vah264enc not registered, skipping",
      "DEBUG [encoder] vah264lpenc not registered, skipping",
      "WARN [encoder] mfh264enc is a software MFT (Klass lacks Hardware) — skipping to keep "
      "HW-only",
      "WARN [encoder] qsvh264enc present but could not open hardware (READY failed/timed out) — "
      "skipping",
      "INFO [encoder] Selected hardware H.264 encoder: nvd3d11h264enc",
  };
  // The comparison is exact, so any extra line from selection fails the test. DaemonLog's default
  // "trace" filter is why the DEBUG lines appear here.
  EXPECT_EQ(capture.messages(), expected);
}

TEST_F(Encoder, SelectionRunsAgainWithAFreshElement) {
  auto first = selectEncoder(5000);
  auto second = selectEncoder(0); // 999 bit/s arrive as 0 kbit/s
  ASSERT_TRUE(first && second);
  // Different pointers show that each call creates its own element rather than handing back a
  // cached one.
  EXPECT_NE(first->element.get(), second->element.get());
  guint bitrate = 1;
  g_object_get(second->element.get(), "bitrate", &bitrate, nullptr);
  EXPECT_EQ(bitrate, 0u);
}

// The test passes only if the selected encoder, after `applyLowLatency`, turns ten NV12 frames
// into an end-of-stream within 20 s without posting an error.
TEST_F(Encoder, ChosenEncoderProducesH264) {
  auto choice = selectEncoder(800);
  ASSERT_TRUE(choice);
  applyLowLatency(choice->element.get(), choice->name);
  GstElement *pipeline = gst_pipeline_new("encode");
  GstElement *src = gst_element_factory_make("videotestsrc", nullptr);
  GstElement *caps = gst_element_factory_make("capsfilter", nullptr);
  GstElement *sink = gst_element_factory_make("fakesink", nullptr);
  // After ten buffers videotestsrc sends EOS itself, which is what the bus wait below looks for.
  g_object_set(src, "num-buffers", 10, nullptr);
  GstCaps *nv12 = gst_caps_from_string("video/x-raw,format=NV12,width=320,height=240");
  g_object_set(caps, "caps", nv12, nullptr);
  gst_caps_unref(nv12);
  gst_bin_add_many(GST_BIN(pipeline), src, caps, choice->element.get(), sink, nullptr);
  ASSERT_TRUE(gst_element_link_many(src, caps, choice->element.get(), sink, nullptr));
  choice.reset(); // the pipeline holds the encoder now

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  // This returns the first EOS or ERROR message, or nullptr if neither arrives within 20 s.
  GstMessage *msg = gst_bus_timed_pop_filtered(
      bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);
  gst_object_unref(bus);
  // The pipeline is set to NULL before the last unref so its streaming threads are stopped first.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

TEST_F(Encoder, LowLatencySettingsOnACommonEncoder) {
  // `gst_object_ref_sink` converts the factory's floating reference, so the ElementPtr holds the
  // only reference.
  ElementPtr element(
      GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("nvd3d11h264enc", nullptr))));
  ASSERT_TRUE(element);
  // The capture starts after the element is created, so only the messages from `applyLowLatency`
  // are compared.
  DaemonLog capture;
  applyLowLatency(element.get(), "nvd3d11h264enc");

  gboolean lowLatency = FALSE;
  // It starts at 9, so reading 0 proves the property was written rather than left unread.
  guint bFrames = 9;
  g_object_get(element.get(), "low-latency", &lowLatency, "b-frames", &bFrames, nullptr);
  EXPECT_TRUE(lowLatency);
  EXPECT_EQ(bFrames, 0u);
  EXPECT_EQ(enumNick(element.get(), "rc-mode"), "cbr");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"INFO [encoder] Applied low-latency WebRTC settings to "
                                     "nvd3d11h264enc (low-latency / CBR / no B-frames)"});
}

// The element's tuning properties do not have the types or nicks `applyLowLatency` expects. Each
// mismatch must leave the default in place with one WARN, while the final INFO summary is still
// logged.
TEST_F(Encoder, LowLatencyLeavesMistypedSettingsWithWarnings) {
  ElementPtr element(
      GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("tirnstandintuning", nullptr))));
  ASSERT_TRUE(element);
  DaemonLog capture;
  applyLowLatency(element.get(), "tirnstandintuning");

  EXPECT_EQ(enumNick(element.get(), "rc-mode"), "vbr"); // no "cbr" there
  EXPECT_EQ(enumNick(element.get(), "usage"), "ultra-low-latency");
  guint rateControl = 0;
  // It starts at 9 so that a read of 0 shows `max-b-frames` was set.
  guint maxBFrames = 9;
  g_object_get(element.get(), "rate-control", &rateControl, "max-b-frames", &maxBFrames, nullptr);
  EXPECT_EQ(rateControl, 1u); // untouched default
  EXPECT_EQ(maxBFrames, 0u);
  const std::vector<std::string> expected = {
      "WARN [encoder] rate-control is not an enum property — leaving default",
      "WARN [encoder] rc-mode: enum has no nick 'cbr' on this encoder — leaving default",
      "INFO [encoder] Applied low-latency WebRTC settings to tirnstandintuning (low-latency / CBR "
      "/ no B-frames)",
  };
  EXPECT_EQ(capture.messages(), expected);
}

TEST_F(Encoder, ElementWithoutTuningPropertiesOnlyGetsTheSummary) {
  ElementPtr element(
      GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("identity", nullptr))));
  DaemonLog capture;
  applyLowLatency(element.get(), "identity");
  // A property that does not exist at all produces no warning, unlike the wrongly typed ones
  // above.
  setEnumByNick(element.get(), "no-such-property", "cbr");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"INFO [encoder] Applied low-latency WebRTC settings to "
                                     "identity (low-latency / CBR / no B-frames)"});
}

} // namespace
