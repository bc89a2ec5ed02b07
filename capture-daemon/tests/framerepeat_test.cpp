// The frame-repeat element inside real pipelines with a real clock. The
// test thread acts as the upstream streaming thread; every buffer the
// element pushes is recorded at its src pad. Where a test is about when a
// repeat is due, the element measures its floor interval in a time the test
// moves by hand (ManualTime), so the outcome does not depend on how the
// machine schedules the test.
#include "framerepeat_rig.hpp"
#include "pipeline/framerepeat.hpp"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tirncap::testing::countTimerThreads;
using tirncap::testing::FrameRepeatRig;
using tirncap::testing::Pushed;

namespace {

constexpr GstClockTime kNone = GST_CLOCK_TIME_NONE;
constexpr GstClockTime kRepeatDuration = 100 * GST_MSECOND;
// Upstream frames in these tests last 33 ms, so a 100 ms duration marks a
// repeat.
constexpr GstClockTime kFrameDuration = 33 * GST_MSECOND;
// Long enough for several floor intervals to pass.
constexpr auto kQuiet = 350ms;
// Generous bound for anything the element should do "soon".
constexpr auto kPatience = 3s;

bool isRepeat(const Pushed &p) {
  return p.duration == kRepeatDuration;
}

std::vector<Pushed> repeatsIn(const std::vector<Pushed> &all, std::size_t from = 0) {
  std::vector<Pushed> out;
  for (std::size_t i = from; i < all.size(); ++i) {
    if (isRepeat(all[i])) {
      out.push_back(all[i]);
    }
  }
  return out;
}

// Pushes a frame stamped with the current running time; keeps it alive in
// `frames` so memory identity stays meaningful.
GstBuffer *pushNow(FrameRepeatRig &rig, std::vector<GstBuffer *> &frames) {
  GstBuffer *frame = FrameRepeatRig::makeFrame(rig.runningTime(), kNone, kFrameDuration);
  frames.push_back(frame);
  EXPECT_EQ(rig.push(frame), GST_FLOW_OK);
  return frame;
}

class FrameRepeatTest : public ::testing::Test {
protected:
  void TearDown() override {
    for (GstBuffer *frame : mFrames) {
      gst_buffer_unref(frame);
    }
  }
  std::vector<GstBuffer *> mFrames; // frames the test pushed, kept alive
};

// A time that only the test moves. The element's timer polls it (every
// millisecond of real time while it waits), so a repeat is due exactly when
// the test has moved the time one floor interval past the last push, and
// never otherwise.
class ManualTime final : public tirncap::framerepeat::testing::TimeSource {
public:
  TimePoint now() const override {
    std::lock_guard lock(mMutex);
    return mNow;
  }

  void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                 TimePoint deadline) const override {
    {
      std::lock_guard own(mMutex);
      if (deadline <= mNow)
        return;
      // The timer looked at the element and the time and found nothing due.
      ++mWaits;
      mWaited.notify_all();
    }
    wake.wait_for(lock, 1ms);
  }

  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mMutex);
    mNow += by;
  }

  // Waits until the timer has begun a wait after this call began: it has
  // then acted on everything that happened before (a push, a kick, a move
  // of the time) and found nothing more due.
  bool timerWaitsNow() const {
    std::unique_lock lock(mMutex);
    const std::uint64_t before = mWaits;
    return mWaited.wait_for(lock, kPatience, [&] { return mWaits > before; });
  }

private:
  mutable std::mutex mMutex; // guards the members below
  mutable std::condition_variable mWaited;
  TimePoint mNow{};
  mutable std::uint64_t mWaits = 0;
};

// A rig whose element measures time by `time`, playing, its stream started.
std::unique_ptr<FrameRepeatRig> playingWith(const std::shared_ptr<ManualTime> &time) {
  auto rig = std::make_unique<FrameRepeatRig>();
  tirncap::framerepeat::testing::useTimeSource(rig->element(), time);
  EXPECT_EQ(rig->setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  rig->startStream();
  return rig;
}

TEST(FrameRepeatElement, IsCreatedByTypeWithItsMetadataAndPads) {
  gst_init(nullptr, nullptr);
  GstElement *element = tirncap::framerepeat::create();
  ASSERT_NE(element, nullptr);
  gst_object_ref_sink(element);
  EXPECT_STREQ(GST_ELEMENT_NAME(element), "framerepeat");
  EXPECT_TRUE(tirncap::framerepeat::is(element));
  EXPECT_STREQ(g_type_name(G_OBJECT_TYPE(element)), "TirnCapFrameRepeat");
  GstElementClass *klass = GST_ELEMENT_GET_CLASS(element);
  EXPECT_STREQ(gst_element_class_get_metadata(klass, GST_ELEMENT_METADATA_LONGNAME),
               "TirnCap frame-repeat keepalive");
  EXPECT_STREQ(gst_element_class_get_metadata(klass, GST_ELEMENT_METADATA_KLASS), "Filter/Video");
  EXPECT_STREQ(gst_element_class_get_metadata(klass, GST_ELEMENT_METADATA_AUTHOR), "TirnSpace");
  // Sink pad first, then src; both accept anything.
  ASSERT_EQ(element->numpads, 2);
  EXPECT_STREQ(GST_PAD_NAME(element->pads->data), "sink");
  EXPECT_STREQ(GST_PAD_NAME(element->pads->next->data), "src");
  GstPad *src = gst_element_get_static_pad(element, "src");
  GstCaps *caps = gst_pad_get_pad_template_caps(src);
  EXPECT_TRUE(gst_caps_is_any(caps));
  gst_caps_unref(caps);
  gst_object_unref(src);
  // Not an element factory: nothing in the registry can create it.
  EXPECT_EQ(gst_element_factory_find("framerepeat"), nullptr);
  gst_object_unref(element);
}

// Without a clock nothing is ever repeated, so the timestamp rule can be
// checked on upstream frames alone, deterministically.
TEST(FrameRepeatElement, PushedTimestampsStrictlyIncrease) {
  struct Case {
    const char *name;
    std::vector<GstClockTime> in;
    std::vector<GstClockTime> out;
  };
  const std::vector<Case> cases = {
      {"increasing stays as is", {5, 10, 20}, {5, 10, 20}},
      {"equal gets +1", {100, 100, 100}, {100, 101, 102}},
      {"lower gets +1", {100, 50, 150}, {100, 101, 150}},
      {"none starts at 0", {kNone, kNone}, {0, 1}},
      {"none after a stamp", {100, kNone, 300}, {100, 101, 300}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FrameRepeatRig rig(/*withClock=*/false);
    ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    rig.startStream();
    std::vector<GstBuffer *> frames;
    for (GstClockTime pts : c.in) {
      // A decoding timestamp of 7 ms survives only on an untouched buffer.
      frames.push_back(FrameRepeatRig::makeFrame(pts, 7 * GST_MSECOND));
      EXPECT_EQ(rig.push(frames.back()), GST_FLOW_OK);
    }
    std::this_thread::sleep_for(kQuiet); // several floor intervals, no clock
    const auto pushed = rig.pushed();
    ASSERT_EQ(pushed.size(), c.out.size()) << "no repeats without a clock";
    for (std::size_t i = 0; i < pushed.size(); ++i) {
      EXPECT_EQ(pushed[i].pts, c.out[i]) << "buffer " << i;
      const bool untouched = c.in[i] == c.out[i];
      EXPECT_EQ(pushed[i].buffer == frames[i], untouched) << "buffer " << i;
      EXPECT_EQ(pushed[i].dts, untouched ? 7 * GST_MSECOND : kNone) << "buffer " << i;
      EXPECT_EQ(pushed[i].memory, gst_buffer_peek_memory(frames[i], 0)) << "buffer " << i;
    }
    rig.setState(GST_STATE_NULL);
    for (GstBuffer *frame : frames) {
      gst_buffer_unref(frame);
    }
  }
}

TEST_F(FrameRepeatTest, IdleSourceGetsItsLastFrameRepeatedWithoutCopyingIt) {
  FrameRepeatRig rig;
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  rig.startStream();
  GstBuffer *frame = pushNow(rig, mFrames);

  // The frame itself, then four repeats.
  const auto pushed = rig.waitFor(5, kPatience);
  ASSERT_GE(pushed.size(), 5u);
  EXPECT_EQ(pushed[0].buffer, frame);
  EXPECT_FALSE(isRepeat(pushed[0]));
  GstClockTime previous = pushed[0].pts;
  for (std::size_t i = 1; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Pushed &repeat = pushed[i];
    EXPECT_EQ(repeat.duration, kRepeatDuration);
    EXPECT_EQ(repeat.dts, kNone);
    // Same frame data, a new buffer object.
    EXPECT_EQ(repeat.memory, gst_buffer_peek_memory(frame, 0));
    EXPECT_NE(repeat.buffer, frame);
    // A running-time stamp, taken no earlier than one floor interval after
    // the previous push (both clocks are monotonic) and no later than the
    // push itself.
    EXPECT_GE(repeat.pts, previous + kRepeatDuration);
    EXPECT_LE(repeat.pts, repeat.runningTime);
    previous = repeat.pts;
  }
}

TEST_F(FrameRepeatTest, SteadySourceIsNotRepeated) {
  auto time = std::make_shared<ManualTime>();
  auto rig = playingWith(time);
  // 30 frames 33 ms apart: after each the timer has looked at the time and
  // found nothing due.
  for (int i = 0; i < 30; ++i) {
    pushNow(*rig, mFrames);
    time->advance(33ms);
    ASSERT_TRUE(time->timerWaitsNow()) << "frame " << i;
  }
  // 99 ms after the last frame, still nothing; at 100 ms its repeat.
  time->advance(66ms);
  ASSERT_TRUE(time->timerWaitsNow());
  EXPECT_EQ(rig->pushedCount(), 30u);
  EXPECT_TRUE(repeatsIn(rig->pushed()).empty());
  time->advance(1ms);
  const auto pushed = rig->waitFor(31, kPatience);
  ASSERT_EQ(pushed.size(), 31u);
  EXPECT_TRUE(isRepeat(pushed[30]));
  EXPECT_EQ(pushed[30].memory, gst_buffer_peek_memory(mFrames.back(), 0));
  rig->setState(GST_STATE_NULL);
}

TEST_F(FrameRepeatTest, RepeatNotLaterThanLastTimestampGoesOutJustAfterIt) {
  FrameRepeatRig rig;
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  rig.startStream();
  // An upstream frame stamped 10 s ahead of the running time.
  const GstClockTime ahead = rig.runningTime() + 10 * GST_SECOND;
  GstBuffer *frame = FrameRepeatRig::makeFrame(ahead, kNone, kFrameDuration);
  mFrames.push_back(frame);
  ASSERT_EQ(rig.push(frame), GST_FLOW_OK);
  const auto pushed = rig.waitFor(3, kPatience);
  ASSERT_GE(pushed.size(), 3u);
  EXPECT_EQ(pushed[1].pts, ahead + 1);
  EXPECT_EQ(pushed[2].pts, ahead + 2);
  EXPECT_EQ(pushed[1].duration, kRepeatDuration);
}

// A kicked repeat goes out at once: with the time standing still, no timed
// repeat can be due.
TEST_F(FrameRepeatTest, KickRepeatsTheLastFrameAtOnce) {
  auto time = std::make_shared<ManualTime>();
  auto rig = playingWith(time);
  GstBuffer *frame = pushNow(*rig, mFrames);
  time->advance(100ms);
  ASSERT_EQ(rig->waitFor(2, kPatience).size(), 2u); // a timed repeat first
  ASSERT_TRUE(time->timerWaitsNow());               // and the next not due
  tirncap::framerepeat::kick(rig->element());
  const auto pushed = rig->waitFor(3, kPatience);
  ASSERT_EQ(pushed.size(), 3u);
  EXPECT_TRUE(isRepeat(pushed[2]));
  EXPECT_EQ(pushed[2].memory, gst_buffer_peek_memory(frame, 0));
  // One kick, one repeat.
  ASSERT_TRUE(time->timerWaitsNow());
  EXPECT_EQ(rig->pushedCount(), 3u);
  rig->setState(GST_STATE_NULL);
}

TEST_F(FrameRepeatTest, KickBeforeTheFirstFrameIsServedRightAfterIt) {
  auto time = std::make_shared<ManualTime>();
  auto rig = playingWith(time);
  tirncap::framerepeat::kick(rig->element());
  // Nothing to repeat yet: the kick stays pending.
  ASSERT_TRUE(time->timerWaitsNow());
  EXPECT_EQ(rig->pushedCount(), 0u);
  // The frame, then at once (the time stands still) the kicked repeat.
  GstBuffer *frame = pushNow(*rig, mFrames);
  const auto pushed = rig->waitFor(2, kPatience);
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0].buffer, frame);
  EXPECT_TRUE(isRepeat(pushed[1]));
  EXPECT_EQ(pushed[1].memory, gst_buffer_peek_memory(frame, 0));
  ASSERT_TRUE(time->timerWaitsNow());
  EXPECT_EQ(rig->pushedCount(), 2u);
  rig->setState(GST_STATE_NULL);
}

TEST_F(FrameRepeatTest, FlushStopsRepeatsUntilANewFrame) {
  FrameRepeatRig rig;
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  rig.startStream();
  // Stamped 10 s ahead, so the frame after the flush is clearly lower.
  const GstClockTime ahead = rig.runningTime() + 10 * GST_SECOND;
  mFrames.push_back(FrameRepeatRig::makeFrame(ahead, kNone, kFrameDuration));
  ASSERT_EQ(rig.push(mFrames.back()), GST_FLOW_OK);
  ASSERT_EQ(rig.waitFor(2, kPatience).size(), 2u);

  // flush-start: at most a repeat already on its way gets out.
  ASSERT_TRUE(gst_pad_push_event(rig.feeder(), gst_event_new_flush_start()));
  const std::size_t atFlushStart = rig.pushedCount();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_LE(rig.pushedCount(), atFlushStart + 1);

  // flush-stop forgets the frame: nothing is repeated.
  ASSERT_TRUE(gst_pad_push_event(rig.feeder(), gst_event_new_flush_stop(TRUE)));
  const std::size_t atFlushStop = rig.pushedCount();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(rig.pushedCount(), atFlushStop);

  // A new frame with a lower timestamp goes out as it is, then repeats.
  rig.pushSegment();
  GstBuffer *next = pushNow(rig, mFrames);
  const auto pushed = rig.waitFor(atFlushStop + 2, kPatience);
  ASSERT_EQ(pushed.size(), atFlushStop + 2);
  EXPECT_EQ(pushed[atFlushStop].buffer, next);
  EXPECT_LT(pushed[atFlushStop].pts, ahead);
  EXPECT_TRUE(isRepeat(pushed[atFlushStop + 1]));
  EXPECT_EQ(pushed[atFlushStop + 1].memory, gst_buffer_peek_memory(next, 0));
}

TEST_F(FrameRepeatTest, EndOfStreamStopsRepeatsAndASegmentClearsIt) {
  FrameRepeatRig rig;
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  rig.startStream();
  pushNow(rig, mFrames);
  ASSERT_EQ(rig.waitFor(2, kPatience).size(), 2u);

  ASSERT_TRUE(gst_pad_push_event(rig.feeder(), gst_event_new_eos()));
  const std::size_t atEos = rig.pushedCount();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_LE(rig.pushedCount(), atEos + 1) << "at most one repeat already on its way";
  const std::size_t settled = rig.pushedCount();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(rig.pushedCount(), settled);

  // A new stream after end-of-stream: repeats come back with its frames.
  rig.startStream();
  GstBuffer *next = pushNow(rig, mFrames);
  const auto pushed = rig.waitFor(settled + 2, kPatience);
  ASSERT_EQ(pushed.size(), settled + 2);
  EXPECT_EQ(pushed[settled].buffer, next);
  EXPECT_TRUE(isRepeat(pushed[settled + 1]));
}

TEST_F(FrameRepeatTest, PauseStopsRepeatsAndPlayResumesThemWithTheStoredFrame) {
  FrameRepeatRig rig;
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  rig.startStream();
  GstBuffer *frame = pushNow(rig, mFrames);
  ASSERT_EQ(rig.waitFor(2, kPatience).size(), 2u);

  ASSERT_NE(rig.setState(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  const std::size_t atPause = rig.pushedCount();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_LE(rig.pushedCount(), atPause + 1) << "at most one repeat already on its way";
  const std::size_t settled = rig.pushedCount();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(rig.pushedCount(), settled);

  ASSERT_NE(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  const auto pushed = rig.waitFor(settled + 2, kPatience);
  ASSERT_EQ(pushed.size(), settled + 2);
  for (std::size_t i = settled; i < pushed.size(); ++i) {
    EXPECT_TRUE(isRepeat(pushed[i]));
    EXPECT_EQ(pushed[i].memory, gst_buffer_peek_memory(frame, 0));
  }
}

// The timer names itself once it runs; give it a moment (bounded).
std::size_t timerThreadsOnceNamed() {
  for (int i = 0; i < 200 && countTimerThreads() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return countTimerThreads();
}

TEST(FrameRepeatElement, TimerThreadLivesFromPausedToReadyAndIsJoined) {
  ASSERT_EQ(countTimerThreads(), 0u);
  FrameRepeatRig rig;
  ASSERT_EQ(rig.setState(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(countTimerThreads(), 0u);
  ASSERT_EQ(rig.setState(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(timerThreadsOnceNamed(), 1u);
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  rig.startStream();
  GstBuffer *frame = FrameRepeatRig::makeFrame(rig.runningTime());
  rig.push(frame);
  gst_buffer_unref(frame);
  ASSERT_EQ(rig.waitFor(2, kPatience).size(), 2u); // the timer is busy repeating
  // The state change returns only once the thread is gone.
  ASSERT_EQ(rig.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(countTimerThreads(), 0u);
  // And it starts again on the next run.
  ASSERT_EQ(rig.setState(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(timerThreadsOnceNamed(), 1u);
  ASSERT_EQ(rig.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(countTimerThreads(), 0u);
}

TEST(FrameRepeatElement, TimerThatCannotStartFailsTheElementForGood) {
  FrameRepeatRig rig;
  ASSERT_EQ(rig.setState(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  tirncap::framerepeat::testing::failNextThreadStart();
  EXPECT_EQ(gst_element_set_state(rig.element(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_EQ(countTimerThreads(), 0u);

  // The failure is reported on the bus.
  GstBus *bus = gst_element_get_bus(rig.pipeline());
  GstMessage *message = gst_bus_timed_pop_filtered(bus, 0, GST_MESSAGE_ERROR);
  ASSERT_NE(message, nullptr);
  GError *error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  EXPECT_NE(std::string(error->message).find("failed to spawn framerepeat timer thread"),
            std::string::npos);
  g_error_free(error);
  gst_message_unref(message);
  gst_object_unref(bus);

  // Even once it runs again, the element refuses all data: buffers get a
  // flow error, events and queries false.
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  GstPad *sink = gst_element_get_static_pad(rig.element(), "sink");
  EXPECT_FALSE(gst_pad_send_event(
      sink, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, gst_structure_new_empty("probe"))));
  gst_object_unref(sink);
  GstBuffer *frame = FrameRepeatRig::makeFrame(0);
  EXPECT_EQ(rig.push(frame), GST_FLOW_ERROR);
  gst_buffer_unref(frame);
  GstQuery *latency = gst_query_new_latency();
  EXPECT_FALSE(gst_pad_peer_query(rig.drain(), latency));
  gst_query_unref(latency);
  EXPECT_EQ(rig.pushedCount(), 0u);
  // Going down still works, and no thread is left behind.
  EXPECT_EQ(rig.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(countTimerThreads(), 0u);
}

TEST(FrameRepeatElement, RoutesQueriesAndUpstreamEventsThrough) {
  FrameRepeatRig rig(/*withClock=*/true, "video/x-raw,format=NV12");
  ASSERT_EQ(rig.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);

  // caps and accept-caps from upstream are answered by the downstream peer.
  GstCaps *caps = gst_pad_peer_query_caps(rig.feeder(), nullptr);
  GstCaps *nv12 = gst_caps_from_string("video/x-raw,format=NV12");
  GstCaps *i420 = gst_caps_from_string("video/x-raw,format=I420,width=64,height=48");
  EXPECT_TRUE(gst_caps_is_equal(caps, nv12)) << gst_caps_to_string(caps);
  EXPECT_FALSE(gst_pad_peer_query_accept_caps(rig.feeder(), i420));
  gst_caps_unref(caps);
  gst_caps_unref(i420);

  // An allocation query reaches the drain and comes back answered.
  rig.startStream();
  GstCaps *full = gst_caps_from_string("video/x-raw,format=NV12,width=64,height=48,framerate=30/1");
  GstQuery *allocation = gst_query_new_allocation(full, TRUE);
  EXPECT_TRUE(gst_pad_peer_query(rig.feeder(), allocation));
  EXPECT_TRUE(gst_query_find_allocation_meta(allocation, GST_VIDEO_META_API_TYPE, nullptr));
  gst_query_unref(allocation);
  gst_caps_unref(full);
  gst_caps_unref(nv12);
  const auto queries = rig.downstreamQueries();
  for (GstQueryType type : {GST_QUERY_CAPS, GST_QUERY_ACCEPT_CAPS, GST_QUERY_ALLOCATION}) {
    EXPECT_NE(std::find(queries.begin(), queries.end(), type), queries.end())
        << gst_query_type_get_name(type);
  }

  // latency from downstream is answered by the upstream peer.
  rig.setUpstreamLatency(42 * GST_MSECOND);
  GstQuery *latency = gst_query_new_latency();
  ASSERT_TRUE(gst_pad_peer_query(rig.drain(), latency));
  gboolean live = FALSE;
  GstClockTime min = 0;
  gst_query_parse_latency(latency, &live, &min, nullptr);
  EXPECT_TRUE(live);
  EXPECT_EQ(min, 42 * GST_MSECOND);
  gst_query_unref(latency);

  // A key-unit request from downstream travels upstream unchanged.
  GstStructure *request = gst_structure_new_empty("GstForceKeyUnit");
  ASSERT_TRUE(
      gst_pad_push_event(rig.drain(), gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request)));
  const auto events = rig.upstreamEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), GST_EVENT_CUSTOM_UPSTREAM), events.end());
}

} // namespace
