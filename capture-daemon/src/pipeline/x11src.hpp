// TirnCapX11Src: a change-driven X11 screen source for one window or one
// region of the root window (a monitor).
//
// Frames are taken with MIT-SHM into shared-memory buffers that travel
// downstream without a copy (when the server cannot attach our memory, as
// for a server of another user, with XGetImage over the connection), at
// most `fps` per second and only when the picture changed (XDamage reports
// drawing, the pointer moved or changed shape, the window was resized or
// mapped). An idle screen therefore
// produces no frames; the frame-repeat element after the source keeps the
// stream alive. The pointer is drawn into the picture (XFixes).
//
// A window is read through its Composite pixmap, so windows stacked over it
// and parts of it outside the screen do not show; without Composite its
// visible area is read from the screen instead. The window is followed as
// it changes:
//   - resize: the source renegotiates its caps at the new size (the caps
//     stage after it scales to the output size);
//   - unmap (minimise): no frames until it is mapped again;
//   - destroy: an element error "The shared window was closed.".
// Output: video/x-raw, BGRx, the source's size, pixel-aspect-ratio 1/1,
// framerate {fps}/1 (the upper bound of a change-driven stream), live, with
// running-time timestamps.
//
// The type is registered at run time, once per process, without a plugin.
// The element owns one X connection, opened at READY→PAUSED and used only by
// GstBaseSrc's start/stop and the streaming thread.
#pragma once

#include <cstdint>

#include <gst/gst.h>

namespace tirncap::x11src {

struct Region {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What to capture: a top-level client window (window != 0), or else the
// region of the root window.
struct Target {
  std::uint64_t window = 0;
  Region region;
};

// The GType of TirnCapX11Src, registered on first use. Thread-safe.
GType type();

// A new source (floating reference) for `target` at most `fps` frames per
// second (0 counts as 1).
GstElement *create(const char *name, const Target &target, std::uint32_t fps);

} // namespace tirncap::x11src
