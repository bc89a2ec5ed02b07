// TirnCapLoopbackSrc: its properties and caps, the audio it delivers (in
// order, without loss, real time kept through silence), every failure as an
// element error before or while it streams, and the engine driven from one
// thread of its own. Over a scripted engine, and over the real PulseAudio
// engine of a private server.
#include "audio/loopbacksrc.hpp"

#include <tirn/testing/pulse_server.hpp>
#include <tirn/testing/scripted_engine.hpp>

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tirn::testing::EngineRecord;
using tirn::testing::EngineScript;
using tirn::testing::ScriptedEngine;

namespace {

// Every test makes elements before anything else: GStreamer first.
class GstEnvironment : public ::testing::Environment {
public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto *const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

tirncap::audio::EngineFactory scripted(const EngineScript &script,
                                       const std::shared_ptr<EngineRecord> &record) {
  return [script, record] { return std::make_unique<ScriptedEngine>(script, record); };
}

std::string modeNick(GstElement *element) {
  gint mode = -1;
  g_object_get(element, "loopback-mode", &mode, nullptr);
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "loopback-mode");
  const GEnumValue *value = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, mode);
  return value ? value->value_nick : "?";
}

void setMode(GstElement *element, const char *nick) {
  gst_util_set_object_arg(G_OBJECT(element), "loopback-mode", nick);
}

// GstAudioBaseSrc keeps a live source in step with the pipeline's clock by
// skipping ring-buffer segments when it runs late (at the start, or on a
// loaded machine). That is GStreamer's business; the tests of what the
// element itself delivers turn it off.
void keepEverySegment(GstElement *element) {
  gst_util_set_object_arg(G_OBJECT(element), "slave-method", "none");
}

// source ! [capsfilter] ! appsink, and the pipeline's bus.
class Rig {
public:
  explicit Rig(GstElement *source, const char *caps = nullptr) {
    gst_init(nullptr, nullptr);
    mPipeline = gst_pipeline_new("rig");
    mSource = source;
    mSink = gst_element_factory_make("appsink", "sink");
    g_object_set(mSink, "sync", FALSE, "max-buffers", 0, nullptr);
    gst_bin_add_many(GST_BIN(mPipeline), mSource, mSink, nullptr);
    if (caps) {
      GstCaps *filter = gst_caps_from_string(caps);
      g_object_set(mSink, "caps", filter, nullptr);
      gst_caps_unref(filter);
    }
    gst_element_link(mSource, mSink);
    mBus = gst_element_get_bus(mPipeline);
  }
  ~Rig() {
    gst_element_set_state(mPipeline, GST_STATE_NULL);
    gst_object_unref(mBus);
    gst_object_unref(mPipeline);
  }
  GstElement *pipeline() const { return mPipeline; }
  GstElement *source() const { return mSource; }

  GstStateChangeReturn play() { return gst_element_set_state(mPipeline, GST_STATE_PLAYING); }

  // The samples (all channels, interleaved) of the buffers that arrive
  // within `limit`, until `enough` are there.
  std::vector<float> samples(std::size_t enough, std::chrono::milliseconds limit = 10s) {
    std::vector<float> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < enough && std::chrono::steady_clock::now() < end) {
      GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(mSink), 100 * GST_MSECOND);
      if (!sample) {
        continue;
      }
      if (!mCaps) {
        mCaps = gst_caps_to_string(gst_sample_get_caps(sample));
      }
      GstMapInfo map;
      GstBuffer *buffer = gst_sample_get_buffer(sample);
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      const auto *values = reinterpret_cast<const float *>(map.data);
      out.insert(out.end(), values, values + map.size / sizeof(float));
      gst_buffer_unmap(buffer, &map);
      gst_sample_unref(sample);
    }
    return out;
  }
  std::string caps() const { return mCaps ? mCaps : ""; }

  // The first error or warning on the bus within `limit`: "message | debug".
  std::string busMessage(GstMessageType type, std::chrono::milliseconds limit = 10s) {
    GstMessage *message = gst_bus_timed_pop_filtered(
        mBus, static_cast<GstClockTime>(limit.count()) * GST_MSECOND, type);
    if (!message) {
      return "";
    }
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (type == GST_MESSAGE_ERROR) {
      gst_message_parse_error(message, &error, &debug);
    } else {
      gst_message_parse_warning(message, &error, &debug);
    }
    // GStreamer puts the place the element posted from before the text.
    std::string detail = debug ? debug : "";
    detail = detail.substr(detail.rfind('\n') + 1);
    std::string text = std::string(error->message) + " | " + detail;
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
    return text;
  }

private:
  GstElement *mPipeline;
  GstElement *mSource;
  GstElement *mSink;
  GstBus *mBus;
  gchar *mCaps = nullptr;
};

TEST(LoopbackSrc, PropertiesCarryTheWasapi2Names) {
  gst_init(nullptr, nullptr);
  GstElement *source = tirncap::loopbacksrc::create("audio-src");
  gst_object_ref_sink(source);
  gboolean loopback = FALSE;
  guint pid = 7;
  g_object_get(source, "loopback", &loopback, "loopback-target-pid", &pid, nullptr);
  EXPECT_TRUE(loopback);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(modeNick(source), "default");
  // The values wasapi2src gives its modes.
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "loopback-mode");
  GEnumClass *modes = G_PARAM_SPEC_ENUM(spec)->enum_class;
  for (const auto &[nick, value] : std::vector<std::pair<const char *, int>>{
           {"default", 0}, {"include-process-tree", 1}, {"exclude-process-tree", 2}}) {
    const GEnumValue *found = g_enum_get_value_by_nick(modes, nick);
    ASSERT_NE(found, nullptr) << nick;
    EXPECT_EQ(found->value, value) << nick;
  }
  setMode(source, "exclude-process-tree");
  g_object_set(source, "loopback-target-pid", 4321u, nullptr);
  g_object_get(source, "loopback-target-pid", &pid, nullptr);
  EXPECT_EQ(modeNick(source), "exclude-process-tree");
  EXPECT_EQ(pid, 4321u);
  // Live, and not the pipeline's clock.
  EXPECT_TRUE(gst_base_src_is_live(GST_BASE_SRC(source)));
  gboolean clock = TRUE;
  g_object_get(source, "provide-clock", &clock, nullptr);
  EXPECT_FALSE(clock);
  gst_object_unref(source);
}

// What downstream asks for is what the engine is set up with; unasked, the
// stream is 48 kHz stereo.
TEST(LoopbackSrc, CapsNegotiateTheEngineFormat) {
  struct Case {
    const char *downstream;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  const Case cases[] = {{nullptr, 48000, 2},
                        {"audio/x-raw,rate=44100,channels=1", 44100, 1},
                        {"audio/x-raw,rate=[16000,24000]", 24000, 2},
                        {"audio/x-raw,channels=1", 48000, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.downstream ? c.downstream : "any");
    auto record = std::make_shared<EngineRecord>();
    GstElement *source = tirncap::loopbacksrc::create("src", scripted({}, record));
    setMode(source, "include-process-tree");
    g_object_set(source, "loopback-target-pid", 99u, nullptr);
    Rig rig(source, c.downstream);
    ASSERT_NE(rig.play(), GST_STATE_CHANGE_FAILURE);
    EXPECT_FALSE(rig.samples(1).empty());
    EXPECT_NE(rig.caps().find("format=(string)F32LE"), std::string::npos) << rig.caps();
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->format.samplesPerSec, c.rate);
    EXPECT_EQ(record->format.channels, c.channels);
    EXPECT_EQ(record->format.blockAlign, c.channels * 4);
  }
}

TEST(LoopbackSrc, TemplateOffersFloatMonoOrStereo) {
  gst_init(nullptr, nullptr);
  GstElement *source = tirncap::loopbacksrc::create("src");
  gst_object_ref_sink(source);
  GstPad *pad = gst_element_get_static_pad(source, "src");
  GstCaps *caps = gst_pad_query_caps(pad, nullptr);
  const std::pair<const char *, bool> probes[] = {
      {"audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2", true},
      {"audio/x-raw,format=F32LE,layout=interleaved,rate=8000,channels=1", true},
      {"audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2", false},
      {"audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=6", false},
      {"audio/x-raw,format=F32LE,layout=non-interleaved,rate=48000,channels=2", false}};
  for (const auto &[text, accepted] : probes) {
    GstCaps *probe = gst_caps_from_string(text);
    EXPECT_EQ(gst_caps_can_intersect(caps, probe), accepted) << text;
    gst_caps_unref(probe);
  }
  gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(source);
}

// Frame n carries the value n: the stream arrives whole and in order, and
// the engine was activated for the target, set up, run and released on one
// thread that is neither the test's nor GStreamer's.
TEST(LoopbackSrc, DeliversTheEngineAudioInOrder) {
  for (const auto &[nick, mode] : std::vector<std::pair<const char *, tirn::audio::LoopbackMode>>{
           {"include-process-tree", tirn::audio::LoopbackMode::IncludeTargetProcessTree},
           {"exclude-process-tree", tirn::audio::LoopbackMode::ExcludeTargetProcessTree}}) {
    SCOPED_TRACE(nick);
    auto record = std::make_shared<EngineRecord>();
    {
      GstElement *source = tirncap::loopbacksrc::create("src", scripted({}, record));
      keepEverySegment(source);
      setMode(source, nick);
      g_object_set(source, "loopback-target-pid", 4321u, nullptr);
      Rig rig(source);
      ASSERT_NE(rig.play(), GST_STATE_CHANGE_FAILURE);
      const std::vector<float> samples = rig.samples(2 * 48000 / 4); // a quarter second
      ASSERT_GE(samples.size(), 2u * 48000 / 4);
      // Audio captured before the pipeline played is dropped: the stream
      // starts somewhere, and from there on it is whole.
      const float first = samples[0];
      for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], first + static_cast<float>(i / 2)) << "sample " << i;
      }
    }
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->activation.targetProcessId, 4321u);
    EXPECT_EQ(record->activation.mode, mode);
    const std::vector<std::string> start = {"initializeThread", "activate",          "initialize",
                                            "createEvent",      "openCaptureClient", "start"};
    ASSERT_GE(record->calls.size(), start.size() + 1);
    EXPECT_EQ(std::vector<std::string>(record->calls.begin(), record->calls.begin() + 6), start);
    EXPECT_EQ(record->calls.back(), "stop");
    EXPECT_EQ(record->created, 1);
    EXPECT_EQ(record->destroyed, 1);
    EXPECT_EQ(record->threads.size(), 1u);
    EXPECT_EQ(record->threads.count(std::this_thread::get_id()), 0u);
  }
}

// A process tree that plays nothing gets no packets from the engine: the
// element goes on with silence at the stream's pace.
TEST(LoopbackSrc, SilentProcessesKeepTheStreamGoing) {
  auto record = std::make_shared<EngineRecord>();
  EngineScript script;
  script.packetsBeforeSilence = 30; // 300 ms of audio, then nothing
  GstElement *source = tirncap::loopbacksrc::create("src", scripted(script, record));
  keepEverySegment(source);
  setMode(source, "include-process-tree");
  g_object_set(source, "loopback-target-pid", 5u, nullptr);
  Rig rig(source, "audio/x-raw,channels=1");
  ASSERT_NE(rig.play(), GST_STATE_CHANGE_FAILURE);
  // A second and a half of stream: far more than the engine delivered.
  const std::vector<float> samples = rig.samples(48000 * 3 / 2);
  ASSERT_GE(samples.size(), 48000u * 3 / 2);
  // The delivered audio whole up to its last frame, then only silence.
  const float last = 30 * 480 - 1;
  std::size_t i = 0;
  for (; i < samples.size() && samples[i] != last; ++i) {
    ASSERT_EQ(samples[i], samples[0] + static_cast<float>(i)) << "sample " << i;
  }
  ASSERT_LT(i, samples.size()) << "the last delivered frame never came";
  for (++i; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i], 0.0f) << "sample " << i;
  }
}

TEST(LoopbackSrc, RefusesToOpenWithoutAProcessTree) {
  struct Case {
    const char *name;
    gboolean loopback;
    const char *mode;
    guint pid;
    std::string error;
  };
  const Case cases[] = {
      {"not loopback", FALSE, "include-process-tree", 5,
       "Only loopback capture is possible. | loopback is false"},
      {"whole-system mode", TRUE, "default", 5,
       "No process tree to capture or leave out. | loopback-mode must be include-process-tree or "
       "exclude-process-tree"},
      {"no target", TRUE, "exclude-process-tree", 0,
       "No process tree to capture or leave out. | loopback-target-pid is 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<EngineRecord>();
    GstElement *source = tirncap::loopbacksrc::create("src", scripted({}, record));
    g_object_set(source, "loopback", c.loopback, "loopback-target-pid", c.pid, nullptr);
    setMode(source, c.mode);
    Rig rig(source);
    EXPECT_EQ(gst_element_set_state(rig.pipeline(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    const std::string error = rig.busMessage(GST_MESSAGE_ERROR);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(record->created, 0);
  }
}

// Activation fails when the element opens (NULL→READY); the stream set-up
// when it starts. Either way an element error names the
// step and the system's reason, and the engine is released.
TEST(LoopbackSrc, EngineFailuresAreElementErrors) {
  struct Case {
    const char *failAt;
    bool opening; // fails as the element opens, else as it starts
    std::string error;
  };
  const Case cases[] = {
      {"initializeThread", true,
       "Process loopback capture is not available. | COM init failed: no way"},
      {"activate", true,
       "Process loopback capture is not available. | Loopback client failed: no way"},
      {"initialize", false, "Could not start process loopback capture. | Init failed: no way"},
      {"createEvent", false,
       "Could not start process loopback capture. | Event handle failed: no way"},
      {"openCaptureClient", false,
       "Could not start process loopback capture. | Capture client failed: no way"},
      {"start", false, "Could not start process loopback capture. | Start stream failed: no way"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failAt);
    auto record = std::make_shared<EngineRecord>();
    EngineScript script;
    script.failAt = c.failAt;
    script.failure = "no way";
    GstElement *source = tirncap::loopbacksrc::create("src", scripted(script, record));
    setMode(source, "include-process-tree");
    g_object_set(source, "loopback-target-pid", 5u, nullptr);
    Rig rig(source);
    if (c.opening) {
      EXPECT_EQ(gst_element_set_state(rig.pipeline(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    } else {
      // A live source sets its stream up once it plays.
      ASSERT_NE(gst_element_set_state(rig.pipeline(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
      rig.play();
    }
    EXPECT_EQ(rig.busMessage(GST_MESSAGE_ERROR), c.error);
    gst_element_set_state(rig.pipeline(), GST_STATE_NULL);
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->calls.back(), c.failAt);
    EXPECT_EQ(record->destroyed, record->created);
  }
}

// A capture that fails while streaming is an element error once; the
// pipeline still stops at once.
TEST(LoopbackSrc, ReadFailureWhileStreamingIsAnElementError) {
  auto record = std::make_shared<EngineRecord>();
  EngineScript script;
  script.failReadAt = 4;
  script.failure = "device gone";
  GstElement *source = tirncap::loopbacksrc::create("src", scripted(script, record));
  setMode(source, "exclude-process-tree");
  g_object_set(source, "loopback-target-pid", 5u, nullptr);
  Rig rig(source);
  ASSERT_NE(rig.play(), GST_STATE_CHANGE_FAILURE);
  EXPECT_EQ(rig.busMessage(GST_MESSAGE_ERROR),
            "Process loopback capture failed. | Read error: device gone");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(gst_element_set_state(rig.pipeline(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the stop hung";
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->destroyed, 1);
}

// A stream is set up once: after a stop the element activates a new one.
TEST(LoopbackSrc, PlaysAgainAfterAStop) {
  auto record = std::make_shared<EngineRecord>();
  GstElement *source = tirncap::loopbacksrc::create("src", scripted({}, record));
  setMode(source, "include-process-tree");
  g_object_set(source, "loopback-target-pid", 5u, nullptr);
  Rig rig(source);
  ASSERT_NE(rig.play(), GST_STATE_CHANGE_FAILURE);
  EXPECT_FALSE(rig.samples(480).empty());
  ASSERT_EQ(gst_element_set_state(rig.pipeline(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  ASSERT_NE(rig.play(), GST_STATE_CHANGE_FAILURE);
  const std::vector<float> again = rig.samples(960);
  ASSERT_GE(again.size(), 960u);
  EXPECT_EQ(again.front(), 0.0f); // a new stream starts at frame 0
  gst_element_set_state(rig.pipeline(), GST_STATE_NULL);
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->created, 2);
  EXPECT_EQ(record->destroyed, 2);
}

// The real engine of this platform: on Linux the PulseAudio monitor, which
// cannot keep to one process tree and says so as an element warning. A tone
// played into the server comes out of the element.
TEST(LoopbackSrc, PulseAudioEngineCapturesTheSystemAndSaysSo) {
  tirn::testing::PulseServer server({.exportToProcess = true});
  gst_init(nullptr, nullptr);
  GError *error = nullptr;
  GstElement *tone = gst_parse_launch(
      "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! pulsesink", &error);
  ASSERT_NE(tone, nullptr) << (error ? error->message : "");
  gst_element_set_state(tone, GST_STATE_PLAYING);

  GstElement *source = tirncap::loopbacksrc::create("src");
  setMode(source, "include-process-tree");
  g_object_set(source, "loopback-target-pid", 5u, nullptr);
  {
    Rig rig(source);
    ASSERT_NE(rig.play(), GST_STATE_CHANGE_FAILURE);
    const std::string warning = rig.busMessage(GST_MESSAGE_WARNING);
    EXPECT_NE(warning.find("Per-process capture is not available on this system: including the "
                           "process tree of PID 5 is not possible, capturing all system audio "
                           "from " +
                           server.sink() + ".monitor"),
              std::string::npos)
        << warning;
    // Some of the tone within a few seconds (an idle null sink may first
    // finish a long block of silence).
    float loudest = 0;
    for (int i = 0; i < 100 && loudest < 0.1f; ++i) {
      for (float value : rig.samples(4800, 1s)) {
        loudest = std::max(loudest, std::fabs(value));
      }
    }
    EXPECT_GT(loudest, 0.1f);
  }
  gst_element_set_state(tone, GST_STATE_NULL);
  gst_object_unref(tone);
}

} // namespace
