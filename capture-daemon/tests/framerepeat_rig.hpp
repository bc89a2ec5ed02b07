// A real pipeline (with the system clock, unless asked otherwise) around one
// frame-repeat element, for tests and the benchmark. The test thread plays
// the upstream streaming thread through a pad of its own ("feeder"); a sink
// pad of its own ("drain") takes everything the element pushes and accepts
// any stream, and a probe on the element's src pad records each push.
//
// Threading: the feeder is driven from one test thread; records are written
// by whichever thread pushes (upstream or the element's timer) and read
// under the rig's mutex.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tirncap::testing {

struct Pushed {
  GstBuffer *buffer; // identity only: not referenced, compare while alive
  GstMemory *memory; // first memory of the buffer, identity only
  GstClockTime pts;
  GstClockTime dts;
  GstClockTime duration;
  GstClockTime runningTime; // pipeline running time when it was pushed
  std::chrono::steady_clock::time_point when;
};

class FrameRepeatRig {
public:
  // `withClock` false runs the pipeline without any clock. `drainCaps`,
  // when given, is what the drain answers to caps queries (else ANY).
  explicit FrameRepeatRig(bool withClock = true, const char *drainCaps = nullptr);
  ~FrameRepeatRig();
  FrameRepeatRig(const FrameRepeatRig &) = delete;
  FrameRepeatRig &operator=(const FrameRepeatRig &) = delete;

  GstElement *pipeline() const { return mPipeline; }
  GstElement *element() const { return mElement; }
  GstPad *feeder() const { return mFeeder; }
  GstPad *drain() const { return mDrain; }

  // Sets the pipeline's state and waits (bounded) for it to settle.
  GstStateChangeReturn setState(GstState state);
  // stream-start, NV12 caps and a time segment.
  void startStream();
  void pushSegment();
  // A new NV12 frame with the given timestamps (GST_CLOCK_TIME_NONE = none).
  static GstBuffer *makeFrame(GstClockTime pts, GstClockTime dts = GST_CLOCK_TIME_NONE,
                              GstClockTime duration = 33 * GST_MSECOND);
  // Pushes a reference to `frame` (the caller keeps its own).
  GstFlowReturn push(GstBuffer *frame);
  // The pipeline's current running time (GST_CLOCK_TIME_NONE without clock).
  GstClockTime runningTime() const;

  // Waits until at least `count` buffers were pushed or `timeout` passed;
  // returns a snapshot of everything pushed so far.
  std::vector<Pushed> waitFor(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<Pushed> pushed();
  std::size_t pushedCount();

  // The events that reached the feeder from downstream (upstream events).
  std::vector<GstEventType> upstreamEvents();
  // The queries that reached the drain from upstream.
  std::vector<GstQueryType> downstreamQueries();
  // What the feeder answers to a latency query.
  void setUpstreamLatency(GstClockTime latency) { mUpstreamLatency = latency; }

private:
  static GstPadProbeReturn onPushed(GstPad *pad, GstPadProbeInfo *info, gpointer self);
  static gboolean onFeederEvent(GstPad *pad, GstObject *parent, GstEvent *event);
  static gboolean onFeederQuery(GstPad *pad, GstObject *parent, GstQuery *query);
  static GstFlowReturn onDrainChain(GstPad *pad, GstObject *parent, GstBuffer *buffer);
  static gboolean onDrainEvent(GstPad *pad, GstObject *parent, GstEvent *event);
  static gboolean onDrainQuery(GstPad *pad, GstObject *parent, GstQuery *query);

  GstElement *mPipeline = nullptr; // owned
  GstElement *mElement = nullptr;  // owned by the pipeline
  GstPad *mFeeder = nullptr;       // owned
  GstPad *mDrain = nullptr;        // owned
  GstCaps *mDrainCaps = nullptr;   // owned
  GstClockTime mUpstreamLatency = 5 * GST_MSECOND;

  std::mutex mMutex; // guards the lists below
  std::condition_variable mChanged;
  std::vector<Pushed> mPushed;
  std::vector<GstEventType> mUpstreamEvents;
  std::vector<GstQueryType> mDownstreamQueries;
};

// Names of the threads of this process that carry the timer's name (as the
// kernel keeps it: the first 15 bytes).
std::size_t countTimerThreads();

} // namespace tirncap::testing
