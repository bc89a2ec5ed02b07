#include "pipeline/framerepeat.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tirn/owned.hpp>
#include <tirn/thread_name.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using tirncap::framerepeat::testing::TimeSource;

// The time of every element that was given no other: the steady clock.
class SteadyTime final : public TimeSource {
public:
  TimePoint now() const override { return Clock::now(); }
  void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                 TimePoint deadline) const override {
    wake.wait_until(lock, deadline);
  }
};

// Below ~10 frames per second a receiver treats the stream as stalled.
constexpr auto kFloorInterval = std::chrono::milliseconds(100);
// How long the timer sleeps when there is nothing to repeat; kicks, flushes
// and state changes wake it earlier.
constexpr auto kIdlePoll = std::chrono::milliseconds(100);
// A repeat stands for the floor interval it fills.
constexpr GstClockTime kRepeatDuration = 100 * GST_MSECOND;
constexpr const char *kThreadName = "tirncap-framerepeat";

std::atomic<bool> gFailNextThreadStart{false};

GST_DEBUG_CATEGORY_STATIC(framerepeat_debug);
#define GST_CAT_DEFAULT framerepeat_debug

using BufferPtr = tirn::Owned<GstBuffer, gst_buffer_unref>;

BufferPtr refBuffer(GstBuffer *buffer) {
  return BufferPtr(gst_buffer_ref(buffer));
}

using ClockPtr = tirn::Owned<GstClock, gst_object_unref>;

// Instance state. Three lock groups that are never nested, except that the
// push lock is held across the downstream push itself.
struct Private {
  // State group: guarded by stateMutex, paired with wake.
  std::mutex stateMutex;
  std::condition_variable wake;
  // Set in NULL only (by a test), read under stateMutex.
  std::shared_ptr<const TimeSource> time = std::make_shared<SteadyTime>();
  std::optional<Clock::time_point> lastPush; // last push of any frame
  BufferPtr lastBuffer;                      // most recent upstream frame
  std::uint64_t generation = 0;              // bumped by flush-stop and segment
  bool running = false;
  bool playing = false;
  bool kick = false;
  bool flushing = false;
  bool eos = false;

  // Push group: guarded by pushMutex, held for the whole of every push.
  std::mutex pushMutex;
  bool haveLastPts = false;
  GstClockTime lastPts = 0;

  // Thread group: guarded by threadMutex.
  std::mutex threadMutex;
  GThread *thread = nullptr;

  // Set once the timer could not be started; written by the state-change
  // thread, read by every streaming thread.
  std::atomic<bool> failed{false};
};

} // namespace

struct TirnCapFrameRepeat {
  GstElement parent;
  GstPad *sinkPad; // owned by the element (added as its pad)
  GstPad *srcPad;
  Private *priv; // created in init, deleted in finalize
};

struct TirnCapFrameRepeatClass {
  GstElementClass parentClass;
};

G_DEFINE_TYPE(TirnCapFrameRepeat, tirn_cap_frame_repeat, GST_TYPE_ELEMENT)

namespace {

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

TirnCapFrameRepeat *self(gpointer object) {
  return reinterpret_cast<TirnCapFrameRepeat *>(object);
}

// Pushes `buffer` (ownership taken) with a timestamp strictly above the
// previous one. Called from the upstream streaming thread and the timer.
GstFlowReturn pushBuffer(TirnCapFrameRepeat *element, GstBuffer *buffer) {
  Private &p = *element->priv;
  std::lock_guard pushLock(p.pushMutex);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  GstClockTime next;
  if (!GST_CLOCK_TIME_IS_VALID(pts)) {
    next = p.haveLastPts ? p.lastPts + 1 : 0;
  } else {
    next = (!p.haveLastPts || pts > p.lastPts) ? pts : p.lastPts + 1;
  }
  if (!GST_CLOCK_TIME_IS_VALID(pts) || next != pts) {
    // A shared buffer is copied as an object only; the frame data is shared.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = next;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  }
  p.haveLastPts = true;
  p.lastPts = next;
  return gst_pad_push(element->srcPad, buffer);
}

GstFlowReturn chain(GstPad *, GstObject *parent, GstBuffer *buffer) {
  TirnCapFrameRepeat *element = self(parent);
  Private &p = *element->priv;
  if (p.failed.load()) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  {
    std::lock_guard lock(p.stateMutex);
    p.lastBuffer = refBuffer(buffer);
    p.lastPush = p.time->now();
  }
  return pushBuffer(element, buffer);
}

void resetPushTimestamps(Private &p) {
  std::lock_guard pushLock(p.pushMutex);
  p.haveLastPts = false;
}

gboolean sinkEvent(GstPad *, GstObject *parent, GstEvent *event) {
  TirnCapFrameRepeat *element = self(parent);
  Private &p = *element->priv;
  if (p.failed.load()) {
    gst_event_unref(event);
    return FALSE;
  }
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_FLUSH_START: {
    std::lock_guard lock(p.stateMutex);
    p.flushing = true;
    break;
  }
  case GST_EVENT_FLUSH_STOP: {
    {
      std::lock_guard lock(p.stateMutex);
      p.flushing = false;
      p.eos = false;
      p.lastBuffer.reset();
      p.lastPush.reset();
      ++p.generation;
      p.wake.notify_all();
    }
    resetPushTimestamps(p);
    break;
  }
  case GST_EVENT_SEGMENT: {
    {
      std::lock_guard lock(p.stateMutex);
      p.eos = false;
      p.lastBuffer.reset();
      p.lastPush.reset();
      ++p.generation;
    }
    resetPushTimestamps(p);
    break;
  }
  case GST_EVENT_EOS: {
    std::lock_guard lock(p.stateMutex);
    p.eos = true;
    break;
  }
  default:
    break;
  }
  return gst_pad_push_event(element->srcPad, event);
}

gboolean srcEvent(GstPad *, GstObject *parent, GstEvent *event) {
  TirnCapFrameRepeat *element = self(parent);
  if (element->priv->failed.load()) {
    gst_event_unref(event);
    return FALSE;
  }
  return gst_pad_push_event(element->sinkPad, event);
}

gboolean sinkQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
  TirnCapFrameRepeat *element = self(parent);
  if (element->priv->failed.load()) {
    return FALSE;
  }
  switch (GST_QUERY_TYPE(query)) {
  case GST_QUERY_ALLOCATION:
  case GST_QUERY_CAPS:
  case GST_QUERY_ACCEPT_CAPS:
    return gst_pad_peer_query(element->srcPad, query);
  default:
    return gst_pad_query_default(pad, parent, query);
  }
}

gboolean srcQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
  TirnCapFrameRepeat *element = self(parent);
  if (element->priv->failed.load()) {
    return FALSE;
  }
  switch (GST_QUERY_TYPE(query)) {
  case GST_QUERY_LATENCY:
  case GST_QUERY_CAPS:
  case GST_QUERY_ACCEPT_CAPS:
    return gst_pad_peer_query(element->sinkPad, query);
  default:
    return gst_pad_query_default(pad, parent, query);
  }
}

// Re-emits `buffer` (ownership taken) stamped with the current running time,
// unless the stream moved on since it was chosen or there is no usable clock.
void repeatFrame(TirnCapFrameRepeat *element, BufferPtr buffer, std::uint64_t generation) {
  Private &p = *element->priv;
  {
    std::lock_guard lock(p.stateMutex);
    if (p.generation != generation || !p.playing || p.flushing || p.eos) {
      return;
    }
  }
  const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(element));
  ClockPtr clock(gst_element_get_clock(GST_ELEMENT(element)));
  if (!clock) {
    return;
  }
  const GstClockTime now = gst_clock_get_time(clock.get());
  if (!GST_CLOCK_TIME_IS_VALID(base) || !GST_CLOCK_TIME_IS_VALID(now) || base > now) {
    return;
  }
  GstBuffer *repeat = gst_buffer_make_writable(buffer.release());
  GST_BUFFER_PTS(repeat) = now - base;
  GST_BUFFER_DTS(repeat) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(repeat) = kRepeatDuration;
  // A failed repeat is dropped; the next attempt follows one interval later.
  const GstFlowReturn flow = pushBuffer(element, repeat);
  GST_LOG_OBJECT(element, "repeated last frame: %s", gst_flow_get_name(flow));
}

// One pass of the timer: either a bounded wait or one repeat attempt.
// Returns false when the timer shall end.
bool timerIteration(TirnCapFrameRepeat *element) {
  Private &p = *element->priv;
  std::unique_lock lock(p.stateMutex);
  if (!p.running) {
    return false;
  }
  const bool canRepeat = p.playing && !p.flushing && !p.eos && p.lastBuffer;
  if (canRepeat && p.kick) {
    p.kick = false;
  } else {
    const auto now = p.time->now();
    if (!p.lastPush) {
      p.time->waitUntil(lock, p.wake, now + kIdlePoll);
      return true;
    }
    const auto deadline = *p.lastPush + kFloorInterval;
    if (deadline > now) {
      p.time->waitUntil(lock, p.wake, deadline);
      return true;
    }
    if (!canRepeat) {
      p.time->waitUntil(lock, p.wake, now + kIdlePoll);
      return true;
    }
  }
  BufferPtr buffer = refBuffer(p.lastBuffer.get());
  const std::uint64_t generation = p.generation;
  lock.unlock();

  repeatFrame(element, std::move(buffer), generation);

  lock.lock();
  p.lastPush = p.time->now();
  return true;
}

// The timer thread holds only a weak reference between iterations, so it
// never keeps a dropped element alive.
gpointer timerMain(gpointer data) {
  auto *weak = static_cast<GWeakRef *>(data);
  // GLib (before 2.76) leaves a thread unnamed on Linux when the name is
  // longer than the kernel's 15 bytes; this keeps the first 15.
  tirn::nameThisThread(kThreadName);
  for (;;) {
    gpointer strong = g_weak_ref_get(weak);
    if (!strong) {
      break;
    }
    const bool more = timerIteration(self(strong));
    gst_object_unref(strong);
    if (!more) {
      break;
    }
  }
  g_weak_ref_clear(weak);
  delete weak;
  return nullptr;
}

bool startTimer(TirnCapFrameRepeat *element) {
  Private &p = *element->priv;
  // State changes are serialised by GStreamer, so nothing starts or stops the
  // timer between these steps.
  {
    std::lock_guard threadLock(p.threadMutex);
    if (p.thread) {
      return true;
    }
  }
  {
    std::lock_guard lock(p.stateMutex);
    p.running = true;
  }
  auto *weak = new GWeakRef;
  g_weak_ref_init(weak, element);
  GError *error = nullptr;
  GThread *thread = nullptr;
  if (!gFailNextThreadStart.exchange(false)) {
    thread = g_thread_try_new(kThreadName, timerMain, weak, &error);
  }
  if (!thread) {
    g_weak_ref_clear(weak);
    delete weak;
    {
      std::lock_guard lock(p.stateMutex);
      p.running = false;
    }
    GST_ELEMENT_ERROR(element, CORE, THREAD, ("failed to spawn framerepeat timer thread"),
                      ("%s", error ? error->message : "thread creation refused"));
    g_clear_error(&error);
    return false;
  }
  std::lock_guard threadLock(p.threadMutex);
  p.thread = thread;
  return true;
}

void stopTimer(TirnCapFrameRepeat *element) {
  Private &p = *element->priv;
  {
    std::lock_guard lock(p.stateMutex);
    p.running = false;
    p.wake.notify_all();
  }
  GThread *thread;
  {
    std::lock_guard threadLock(p.threadMutex);
    thread = std::exchange(p.thread, nullptr);
  }
  if (thread) {
    g_thread_join(thread);
  }
  std::lock_guard lock(p.stateMutex);
  p.lastBuffer.reset();
  p.lastPush.reset();
  p.playing = false;
  p.kick = false;
  p.flushing = false;
  p.eos = false;
}

GstStateChangeReturn changeState(GstElement *gstElement, GstStateChange transition) {
  TirnCapFrameRepeat *element = self(gstElement);
  Private &p = *element->priv;
  switch (transition) {
  case GST_STATE_CHANGE_READY_TO_PAUSED:
    if (!startTimer(element)) {
      p.failed.store(true);
      return GST_STATE_CHANGE_FAILURE;
    }
    break;
  case GST_STATE_CHANGE_PLAYING_TO_PAUSED: {
    std::lock_guard lock(p.stateMutex);
    p.playing = false;
    break;
  }
  default:
    break;
  }

  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(tirn_cap_frame_repeat_parent_class)->change_state(gstElement, transition);

  switch (transition) {
  case GST_STATE_CHANGE_READY_TO_PAUSED:
    if (result == GST_STATE_CHANGE_FAILURE) {
      stopTimer(element);
    }
    break;
  case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
    if (result != GST_STATE_CHANGE_FAILURE) {
      std::lock_guard lock(p.stateMutex);
      p.playing = true;
      p.wake.notify_all();
    }
    break;
  case GST_STATE_CHANGE_PAUSED_TO_READY:
  case GST_STATE_CHANGE_READY_TO_NULL:
    stopTimer(element);
    break;
  default:
    break;
  }
  return result;
}

void finalize(GObject *object) {
  TirnCapFrameRepeat *element = self(object);
  // Normally the thread ended at PAUSED→READY. An element dropped while
  // still running can only be finalised by the timer thread itself (it
  // holds the last strong reference during an iteration): let it run out.
  GThread *thread = std::exchange(element->priv->thread, nullptr);
  if (thread) {
    {
      std::lock_guard lock(element->priv->stateMutex);
      element->priv->running = false;
    }
    if (thread == g_thread_self()) {
      g_thread_unref(thread);
    } else {
      g_thread_join(thread);
    }
  }
  delete element->priv;
  element->priv = nullptr;
  G_OBJECT_CLASS(tirn_cap_frame_repeat_parent_class)->finalize(object);
}

} // namespace

static void tirn_cap_frame_repeat_class_init(TirnCapFrameRepeatClass *klass) {
  GST_DEBUG_CATEGORY_INIT(framerepeat_debug, "tirncapframerepeat", 0, "TirnCap frame repeat");
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  elementClass->change_state = changeState;
  gst_element_class_set_static_metadata(
      elementClass, "TirnCap frame-repeat keepalive", "Filter/Video",
      "Re-emits the last frame at a floor rate when a change-driven source goes idle", "TirnSpace");
  gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
}

static void tirn_cap_frame_repeat_init(TirnCapFrameRepeat *element) {
  element->priv = new Private;
  element->sinkPad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
  gst_pad_set_chain_function(element->sinkPad, chain);
  gst_pad_set_event_function(element->sinkPad, sinkEvent);
  gst_pad_set_query_function(element->sinkPad, sinkQuery);
  gst_element_add_pad(GST_ELEMENT(element), element->sinkPad);

  element->srcPad = gst_pad_new_from_static_template(&srcTemplate, "src");
  gst_pad_set_event_function(element->srcPad, srcEvent);
  gst_pad_set_query_function(element->srcPad, srcQuery);
  gst_element_add_pad(GST_ELEMENT(element), element->srcPad);
}

namespace tirncap::framerepeat {

GType type() {
  return tirn_cap_frame_repeat_get_type();
}

GstElement *create(const char *name) {
  return GST_ELEMENT(g_object_new(type(), "name", name, nullptr));
}

bool is(GstElement *element) {
  return G_TYPE_CHECK_INSTANCE_TYPE(element, type());
}

void kick(GstElement *element) {
  g_return_if_fail(is(element));
  Private &p = *self(element)->priv;
  std::lock_guard lock(p.stateMutex);
  p.kick = true;
  p.wake.notify_all();
}

namespace testing {
void failNextThreadStart() {
  gFailNextThreadStart.store(true);
}

void useTimeSource(GstElement *element, std::shared_ptr<const TimeSource> source) {
  g_return_if_fail(is(element) && source);
  Private &p = *self(element)->priv;
  std::lock_guard lock(p.stateMutex);
  p.time = std::move(source);
}
} // namespace testing

} // namespace tirncap::framerepeat
