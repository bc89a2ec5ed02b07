// TirnCapFrameRepeat: keeps a change-driven video stream alive.
//
// A screen capture source only produces a frame when the screen changes, so
// an idle screen starves the encoder and a receiver's key-frame request has
// nothing to encode. This element passes every upstream buffer through and,
// once upstream has been silent for 100 ms, re-emits the last buffer (same
// memory, fresh running-time timestamp, duration 100 ms) about every 100 ms
// while the element is PLAYING. Pushed timestamps always strictly increase.
//
// The type is registered at run time, once per process, without a plugin;
// create instances with create(). Each instance owns one timer thread,
// "tirncap-framerepeat", from READY→PAUSED until PAUSED→READY; the state
// change that stops it returns only after the thread has ended.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tirncap::framerepeat {

// The GType of TirnCapFrameRepeat, registered on first use. Thread-safe.
GType type();

// A new element of the type, named `name`. Returns a floating reference, as
// gst_element_factory_make() does (a bin's gst_bin_add() sinks it).
GstElement *create(const char *name = "framerepeat");

// True when `element` is a TirnCapFrameRepeat.
bool is(GstElement *element);

// Requests an immediate re-emit of the last frame (for a key-frame request
// on an idle screen). Served at once when a frame can be repeated; otherwise
// it stays pending until the first moment one can (e.g. right after the next
// upstream frame). May be called from any thread, including streaming
// threads and pad probes; never blocks on the data flow. `element` must be a
// TirnCapFrameRepeat (anything else is ignored with a critical warning).
void kick(GstElement *element);

namespace testing {
// Makes the next timer-thread start fail, as if the system had run out of
// threads. For tests of the failure path only.
void failNextThreadStart();

// The time in which an element measures its floor interval: the steady
// clock unless a test gives it a time of its own, which then decides alone
// when a repeat is due. Both calls come with the element's state lock held
// (`lock`), from the upstream streaming thread and the timer thread.
class TimeSource {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~TimeSource() = default;
  virtual TimePoint now() const = 0;
  // Waits on `wake` until `deadline` in this time, a notification or a
  // spurious wake-up; `lock` is held again on return.
  virtual void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                         TimePoint deadline) const = 0;
};

// Makes `element` (a TirnCapFrameRepeat in the NULL state) measure time by
// `source`.
void useTimeSource(GstElement *element, std::shared_ptr<const TimeSource> source);
} // namespace testing

} // namespace tirncap::framerepeat
