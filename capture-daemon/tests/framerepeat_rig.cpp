/*
 * Builds a pipeline holding only the frame-repeat element and wires two pads owned by the rig to
 * it. The feeder drives the element's sink, and the drain takes everything from its src. The drain
 * drops buffers and events and answers caps, accept-caps and allocation queries. A buffer probe on
 * the element's src pad records each push under the mutex and signals the condition variable that
 * `waitFor` sleeps on. Every accessor returns a copy taken under that mutex. Callers are expected
 * to set the state, then call `startStream`, then push.
 */
#include "framerepeat_rig.hpp"

#include "pipeline/framerepeat.hpp"

#include <gst/video/video.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tirncap::testing {

namespace {
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// 64×48 NV12 is a 3072-byte Y plane plus a 1536-byte interleaved UV plane at half resolution, 4608
// bytes in all.
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3 / 2; // NV12
// This bounds how long `setState` waits for an asynchronous state change to settle.
constexpr GstClockTime kStateTimeout = 5 * GST_SECOND;
} // namespace

FrameRepeatRig::FrameRepeatRig(bool withClock, const char *drainCaps) {
  gst_init(nullptr, nullptr);
  mPipeline = gst_pipeline_new(nullptr);
  // `gst_bin_add` below makes the pipeline own the element, which is why the destructor never
  // unrefs it.
  mElement = framerepeat::create("framerepeat");
  if (!mPipeline || !mElement) {
    throw std::runtime_error("cannot create the test pipeline");
  }
  gst_bin_add(GST_BIN(mPipeline), mElement);
  if (!withClock) {
    // With no clock the element is never given one, and `runningTime` reports GST_CLOCK_TIME_NONE.
    gst_pipeline_use_clock(GST_PIPELINE(mPipeline), nullptr);
  }
  mDrainCaps = drainCaps ? gst_caps_from_string(drainCaps) : gst_caps_new_any();

  GstPad *src = gst_element_get_static_pad(mElement, "src");
  // The probe fires on whichever thread pushes, upstream or the element's own, before the buffer
  // reaches the drain.
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, onPushed, this, nullptr);
  mDrain = gst_pad_new("drain", GST_PAD_SINK);
  // The rig pointer is stored on the pad so the static callbacks can find it again.
  gst_pad_set_element_private(mDrain, this);
  gst_pad_set_chain_function(mDrain, onDrainChain);
  gst_pad_set_event_function(mDrain, onDrainEvent);
  gst_pad_set_query_function(mDrain, onDrainQuery);
  // A pad must be active before data or events can pass through it; an inactive pad is flushing.
  gst_pad_set_active(mDrain, TRUE);
  const GstPadLinkReturn drainLink = gst_pad_link(src, mDrain);
  gst_object_unref(src);

  mFeeder = gst_pad_new("feeder", GST_PAD_SRC);
  gst_pad_set_element_private(mFeeder, this);
  gst_pad_set_event_function(mFeeder, onFeederEvent);
  gst_pad_set_query_function(mFeeder, onFeederQuery);
  gst_pad_set_active(mFeeder, TRUE);
  GstPad *sink = gst_element_get_static_pad(mElement, "sink");
  const GstPadLinkReturn feederLink = gst_pad_link(mFeeder, sink);
  gst_object_unref(sink);
  // Both link results are checked together, so both pads exist and are linked or rejected before
  // anything is thrown.
  if (drainLink != GST_PAD_LINK_OK || feederLink != GST_PAD_LINK_OK) {
    throw std::runtime_error("cannot link the test pads");
  }
}

FrameRepeatRig::~FrameRepeatRig() {
  // The pipeline goes to NULL before the pads are deactivated and released, so no callback can run
  // against a rig being torn down.
  gst_element_set_state(mPipeline, GST_STATE_NULL);
  gst_pad_set_active(mFeeder, FALSE);
  gst_pad_set_active(mDrain, FALSE);
  gst_object_unref(mFeeder);
  gst_object_unref(mDrain);
  gst_object_unref(mPipeline);
  gst_caps_unref(mDrainCaps);
}

GstStateChangeReturn FrameRepeatRig::setState(GstState state) {
  GstStateChangeReturn result = gst_element_set_state(mPipeline, state);
  // Only an ASYNC change is waited for. If it still has not settled after five seconds, ASYNC is
  // what gets returned.
  if (result == GST_STATE_CHANGE_ASYNC) {
    result = gst_element_get_state(mPipeline, nullptr, nullptr, kStateTimeout);
  }
  return result;
}

void FrameRepeatRig::startStream() {
  // The sticky events must go in this order, stream-start then caps then segment, before any
  // buffer is pushed.
  gst_pad_push_event(mFeeder, gst_event_new_stream_start("framerepeat-test"));
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width",
                                      G_TYPE_INT, kWidth, "height", G_TYPE_INT, kHeight,
                                      "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  gst_pad_push_event(mFeeder, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  pushSegment();
}

void FrameRepeatRig::pushSegment() {
  GstSegment segment;
  // A default time segment starts at 0, so a buffer's PTS equals its running time.
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(mFeeder, gst_event_new_segment(&segment));
}

GstBuffer *FrameRepeatRig::makeFrame(GstClockTime pts, GstClockTime dts, GstClockTime duration) {
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kFrameBytes, nullptr);
  gst_buffer_memset(buffer, 0, 0x80, kFrameBytes);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = dts;
  GST_BUFFER_DURATION(buffer) = duration;
  return buffer;
}

GstFlowReturn FrameRepeatRig::push(GstBuffer *frame) {
  // `gst_pad_push` consumes one reference, so this extra reference leaves the caller's own intact.
  return gst_pad_push(mFeeder, gst_buffer_ref(frame));
}

GstClockTime FrameRepeatRig::runningTime() const {
  GstClock *clock = gst_element_get_clock(mPipeline);
  if (!clock) {
    return GST_CLOCK_TIME_NONE;
  }
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  // Running time is clock time minus the pipeline's base time.
  return now - gst_element_get_base_time(mPipeline);
}

GstPadProbeReturn FrameRepeatRig::onPushed(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *rig = static_cast<FrameRepeatRig *>(data);
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // The first memory block is read only when the buffer has one; otherwise `memory` is left null.
  Pushed pushed{buffer,
                gst_buffer_n_memory(buffer) > 0 ? gst_buffer_peek_memory(buffer, 0) : nullptr,
                GST_BUFFER_PTS(buffer),
                GST_BUFFER_DTS(buffer),
                GST_BUFFER_DURATION(buffer),
                rig->runningTime(),
                std::chrono::steady_clock::now()};
  std::lock_guard lock(rig->mMutex);
  rig->mPushed.push_back(pushed);
  rig->mChanged.notify_all();
  return GST_PAD_PROBE_OK;
}

gboolean FrameRepeatRig::onFeederEvent(GstPad *pad, GstObject *, GstEvent *event) {
  auto *rig = static_cast<FrameRepeatRig *>(gst_pad_get_element_private(pad));
  {
    std::lock_guard lock(rig->mMutex);
    rig->mUpstreamEvents.push_back(GST_EVENT_TYPE(event));
  }
  gst_event_unref(event);
  return TRUE;
}

gboolean FrameRepeatRig::onFeederQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
  auto *rig = static_cast<FrameRepeatRig *>(gst_pad_get_element_private(pad));
  // Latency is answered as live, with min and max both set to `mUpstreamLatency`. Every other
  // query type gets the default handling.
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    gst_query_set_latency(query, TRUE, rig->mUpstreamLatency, rig->mUpstreamLatency);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

GstFlowReturn FrameRepeatRig::onDrainChain(GstPad *, GstObject *, GstBuffer *buffer) {
  // Every buffer is accepted and dropped with OK, so the element never sees a downstream flow
  // error.
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

gboolean FrameRepeatRig::onDrainEvent(GstPad *, GstObject *, GstEvent *event) {
  gst_event_unref(event);
  return TRUE;
}

gboolean FrameRepeatRig::onDrainQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
  auto *rig = static_cast<FrameRepeatRig *>(gst_pad_get_element_private(pad));
  {
    std::lock_guard lock(rig->mMutex);
    rig->mDownstreamQueries.push_back(GST_QUERY_TYPE(query));
  }
  switch (GST_QUERY_TYPE(query)) {
  case GST_QUERY_CAPS:
    gst_query_set_caps_result(query, rig->mDrainCaps);
    return TRUE;
  case GST_QUERY_ACCEPT_CAPS: {
    GstCaps *caps = nullptr;
    gst_query_parse_accept_caps(query, &caps);
    // For example, with drain caps "video/x-raw,format=NV12", a query for I420 gets false.
    gst_query_set_accept_caps_result(query, gst_caps_can_intersect(caps, rig->mDrainCaps));
    return TRUE;
  }
  case GST_QUERY_ALLOCATION:
    // This adds the video meta so a test can see the allocation query come back answered from the
    // drain.
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
  default:
    return gst_pad_query_default(pad, parent, query);
  }
}

std::vector<GstQueryType> FrameRepeatRig::downstreamQueries() {
  std::lock_guard lock(mMutex);
  return mDownstreamQueries;
}

std::vector<Pushed> FrameRepeatRig::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mMutex);
  // This wakes on the count or on the timeout. It returns whatever has been recorded either way,
  // so callers must check the size themselves.
  mChanged.wait_for(lock, timeout, [&] { return mPushed.size() >= count; });
  return mPushed;
}

std::vector<Pushed> FrameRepeatRig::pushed() {
  std::lock_guard lock(mMutex);
  return mPushed;
}

std::size_t FrameRepeatRig::pushedCount() {
  std::lock_guard lock(mMutex);
  return mPushed.size();
}

std::vector<GstEventType> FrameRepeatRig::upstreamEvents() {
  std::lock_guard lock(mMutex);
  return mUpstreamEvents;
}

std::size_t countTimerThreads() {
  std::size_t count = 0;
  // Each entry under /proc/self/task is one thread of this process, and its "comm" file holds the
  // thread's name.
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "tirncap-framere") {
      ++count;
    }
  }
  return count;
}

} // namespace tirncap::testing
