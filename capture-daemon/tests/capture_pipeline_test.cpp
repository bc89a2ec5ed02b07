// The capture pipeline graph as GStreamer builds it, with the stand-in
// hardware encoder on GST_PLUGIN_PATH.
#include "pipeline/capture_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tirn/error.hpp"

namespace tirncap {
namespace {

// Builds real pipelines, using whatever encoder selectEncoder finds on the plugin path.
class CapturePipelineTest : public ::testing::Test {
protected:
  // Run once per suite; every test then builds pipelines without initialising GStreamer again.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  pipeline::EncoderChoice encoder() {
    auto choice = pipeline::selectEncoder(5000);
    // The failure is recorded and the exception ends the current test, because no test here can go
    // on without an encoder.
    if (!choice) {
      ADD_FAILURE() << "the stand-in encoder is not on GST_PLUGIN_PATH";
      throw std::runtime_error("no encoder");
    }
    return std::move(*choice);
  }

  std::shared_ptr<CapturePipeline> build(const CaptureConfig &config) {
    return CapturePipeline::build(config, encoder());
  }

  static gst::ElementPtr child(const std::shared_ptr<CapturePipeline> &p, const char *name) {
    // gst_bin_get_by_name returns a new reference, which the smart pointer takes over. A missing
    // child gives an empty pointer, which is how the checks for absent elements work.
    return gst::ElementPtr(gst_bin_get_by_name(GST_BIN(p->pipeline()), name));
  }

  // Fills only the required connection fields and selects the synthetic source, so no display is
  // needed.
  static CaptureConfig synthetic() {
    CaptureConfig config;
    config.whip_server = "http://127.0.0.1:9";
    config.token = "t";
    config.channel = "1";
    config.synthetic = true;
    return config;
  }
};

TEST_F(CapturePipelineTest, SyntheticGraphCarriesTheTunedElements) {
  // Set before build because the pipeline reads it while configuring webrtcbin; the check at the
  // end of this test expects the same text.
  setenv("TIRNCAP_STUN_SERVER", "stun://10.203.0.9:3478", 1);
  CaptureConfig config = synthetic();
  config.width = 641; // synthetic sizes are used as given
  config.height = 361;
  // The expected caps below show that an fps of 0 comes out as framerate 1/1.
  config.fps = 0;
  // With this text audio stays off, so the pipeline reports no audio and has no "audio-src" child.
  config.audio = parseAudioMode("System"); // only exactly "system" turns audio on
  config.audio_option = "System";
  auto p = build(config);

  EXPECT_STREQ(GST_ELEMENT_NAME(p->pipeline()), "tirncap");
  EXPECT_FALSE(p->audio());
  EXPECT_FALSE(child(p, "audio-src"));

  GstCaps *caps = nullptr;
  // Getting the "caps" property hands back a reference, which is released after the comparison.
  g_object_get(child(p, "video-caps").get(), "caps", &caps, nullptr);
  gst::CapsPtr expected(
      gst_caps_from_string("video/x-raw,format=NV12,width=641,height=361,framerate=1/1"));
  EXPECT_TRUE(gst_caps_is_equal(caps, expected.get())) << gst_caps_to_string(caps);
  gst_caps_unref(caps);

  gboolean live = FALSE;
  g_object_get(child(p, "video-src").get(), "is-live", &live, nullptr);
  EXPECT_TRUE(live);

  // The starting values differ from the expected ones, so a property that failed to read would
  // fail the check instead of passing by accident.
  guint buffers = 0, bytes = 1;
  guint64 time = 1;
  gint leaky = 0;
  g_object_get(child(p, "enc-queue").get(), "max-size-buffers", &buffers, "max-size-bytes", &bytes,
               "max-size-time", &time, "leaky", &leaky, nullptr);
  EXPECT_EQ(buffers, 1u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(time, 0u);
  EXPECT_EQ(leaky, 2); // downstream: drop the older frame

  gint interval = 0;
  g_object_get(child(p, "pay").get(), "config-interval", &interval, nullptr);
  EXPECT_EQ(interval, -1);

  auto webrtcbin = child(p, "webrtcbin");
  gint bundle = 0;
  gchar *stun = nullptr;
  g_object_get(webrtcbin.get(), "bundle-policy", &bundle, "stun-server", &stun, nullptr);
  EXPECT_EQ(bundle, 3); // max-bundle
  EXPECT_STREQ(stun, "stun://10.203.0.9:3478");
  g_free(stun);

  // The video payloader feeds webrtcbin's first request pad.
  gst::PadPtr paySrc(gst_element_get_static_pad(child(p, "pay").get(), "src"));
  // Takes a reference to the peer, or null when the payloader's source pad is unlinked.
  gst::PadPtr peer(gst_pad_get_peer(paySrc.get()));
  ASSERT_TRUE(peer);
  EXPECT_STREQ(GST_PAD_NAME(peer.get()), "sink_0");
  EXPECT_EQ(GST_OBJECT_PARENT(peer.get()), GST_OBJECT(webrtcbin.get()));

  // Video chain order, upstream to downstream.
  const char *chain[] = {"video-src", "video-convert", "video-caps", "framerepeat", "enc-queue"};
  // Checks each adjacent pair, so the five elements give four links, each peer owned by the next
  // element in the list.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    gst::PadPtr src(gst_element_get_static_pad(child(p, chain[i]).get(), "src"));
    gst::PadPtr sink(gst_pad_get_peer(src.get()));
    ASSERT_TRUE(sink) << chain[i];
    EXPECT_EQ(GST_OBJECT_PARENT(sink.get()), GST_OBJECT(child(p, chain[i + 1]).get())) << chain[i];
  }
}

TEST_F(CapturePipelineTest, StunSetting) {
  // Unset and empty are different cases: unset gives a default server, while empty gives no server
  // at all.
  const std::pair<const char *, const char *> cases[] = {
      {nullptr, "stun://stun.l.google.com:19302"}, // unset: a public server
      {"", nullptr},                               // empty: none
  };
  for (const auto &[value, expected] : cases) {
    if (value == nullptr) {
      unsetenv("TIRNCAP_STUN_SERVER");
    } else {
      setenv("TIRNCAP_STUN_SERVER", value, 1);
    }
    auto p = build(synthetic());
    gchar *stun = nullptr;
    g_object_get(child(p, "webrtcbin").get(), "stun-server", &stun, nullptr);
    // A null property and a null expectation are both turned into "(none)", so the two cases
    // compare as strings.
    EXPECT_EQ(stun == nullptr ? std::string("(none)") : std::string(stun),
              expected == nullptr ? std::string("(none)") : std::string(expected));
    g_free(stun);
  }
}

// Without an X server the native source cannot be built; whatever the reason,
// the build fails with the branch's message and drops the encoder.
TEST_F(CapturePipelineTest, NativeSourceWithoutAnXServerFailsAndEverythingIsReleased) {
  struct Case {
    const char *name;
    SourceType type;
    const char *waylandDisplay; // nullptr: unset
    const char *firstCause;
  };
  const Case cases[] = {
      {"monitor", SourceType::Monitor, nullptr, "Failed to list the X11 monitors"},
      {"window", SourceType::Window, nullptr, "Failed to find the window to share"},
      {"Wayland session", SourceType::Monitor, "wayland-0",
       "Wayland sessions are not supported: screen capture needs an X11 session (an X server "
       "reachable through DISPLAY)"},
  };
  // Cleared for every case, so only WAYLAND_DISPLAY varies, and the third case's session is judged
  // from it alone.
  unsetenv("DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.waylandDisplay != nullptr) {
      setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }
    CaptureConfig config = synthetic();
    config.synthetic = false;
    config.source_type = c.type;
    // A native source with a window or monitor id set, so the build really attempts X11 capture.
    config.source = 4242;
    pipeline::EncoderChoice choice = encoder();
    // The weak-ref callback sets this flag when the encoder is finalised. It is atomic because the
    // last reference may be dropped on another thread.
    std::atomic<bool> released{false};
    g_object_weak_ref(
        G_OBJECT(choice.element.get()),
        [](gpointer flag, GObject *) { static_cast<std::atomic<bool> *>(flag)->store(true); },
        &released);
    try {
      // The choice is moved in, so after a failed build the test holds no reference to the
      // encoder.
      CapturePipeline::build(config, std::move(choice));
      ADD_FAILURE() << "native capture built without an X server";
    } catch (const tirn::Error &e) {
      EXPECT_EQ(e.message(), "Failed to build video source branch");
      ASSERT_FALSE(e.causes().empty());
      EXPECT_EQ(e.causes()[0], c.firstCause);
    }
    // The build dropped the encoder. Its own streaming threads may hold a
    // reference for a moment longer, so wait (bounded) for the last one to go.
    for (int i = 0; i < 200 && !released; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released);
  }
  // Cleared so that later tests do not inherit the Wayland value from the last case.
  unsetenv("WAYLAND_DISPLAY");
}

TEST_F(CapturePipelineTest, StoppingTwiceLeavesItInNull) {
  auto p = build(synthetic());
  EXPECT_NO_THROW(p->stop());
  EXPECT_NO_THROW(p->stop());
  GstState state = GST_STATE_VOID_PENDING;
  // A timeout of 0 returns the current state without waiting for a pending change.
  gst_element_get_state(p->pipeline(), &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
}

} // namespace
} // namespace tirncap
