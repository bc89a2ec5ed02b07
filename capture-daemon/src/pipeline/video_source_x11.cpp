// The screen source on Linux: X11 capture of one window (by its client
// window id) or one RandR monitor (its region of the root window), the ids
// `sources` lists, converted and scaled to NV12 on the CPU.
//
// The output size is fixed when the capture starts: the requested size, or
// the source's size at that moment. When the window is resized later, the
// source follows it and the converter scales the new picture into the same
// box (keeping its aspect ratio, with black borders), so the encoder and the
// receiver never see a size change.
#include <cstdlib>
#include <string>

#include "capture/sources.hpp"
#include "log.hpp"
#include "pipeline/gst_build.hpp"
#include "pipeline/video_caps.hpp"
#include "pipeline/video_source.hpp"
#include "pipeline/x11src.hpp"
#include "records.hpp"
#include "tirn/error.hpp"
#include "tirn/x11.hpp"

namespace tirncap::pipeline {
namespace {

using log::kPipeline;

constexpr const char *kWaylandUnsupported =
    "Wayland sessions are not supported: screen capture needs an X11 session (an X server "
    "reachable through DISPLAY)";

constexpr const char *kXwaylandMonitor =
    "Monitor capture is not supported in a Wayland session: its X server (Xwayland) cannot read "
    "the screen; share a window of an X11 program, or log in to an X11 session";

bool set(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Said to the parent as a record of its own, not only as a log line: it is
// a property of the user's session, not a failure of this run.
[[noreturn]] void refuse(const char *message) {
  TIRN_LOG_ERROR(kPipeline, "[pipeline] {}", message);
  stdoutRecords().event("error", {{"code", "unsupported_session"}, {"message", message}});
  throw tirn::Error(message);
}

// A Wayland session without a usable X server cannot be captured here.
void refuseWaylandOnly() {
  const char *type = std::getenv("XDG_SESSION_TYPE");
  const bool wayland =
      set("WAYLAND_DISPLAY") || (type != nullptr && std::string(type) == "wayland");
  if (!wayland || tirn::x11::openDisplay()) {
    return;
  }
  refuse(kWaylandUnsupported);
}

std::string hex(std::uint64_t id) {
  return fmt::format("0x{:x}", id);
}

struct Source {
  x11src::Target target;
  SourceSize size;
};

Source windowSource(std::uint64_t id) {
  const auto size = capture::sourceSize(id, true);
  if (!size || size->width == 0 || size->height == 0) {
    throw tirn::Error("Failed to find the window to share",
                      {"no shareable X11 window " + hex(id) + " (closed, unmapped or untitled?)"});
  }
  TIRN_LOG_INFO(kPipeline, "[pipeline] Video: X11 window (window={}) {}x{}", hex(id), size->width,
                size->height);
  return Source{x11src::Target{id, {}}, SourceSize{size->width, size->height}};
}

// The monitor `sources` listed with this id; 0 is the one at (0, 0).
Source monitorSource(std::uint64_t id) {
  std::vector<capture::RawMonitor> monitors;
  try {
    monitors = capture::enumerateMonitors();
  } catch (const std::exception &e) {
    throw tirn::Error::context("Failed to list the X11 monitors", e);
  }
  // Xwayland names its outputs XWAYLAND<n>. Its root window holds none of
  // the desktop's pictures (the compositor draws them), so a monitor read
  // from it is black; windows of X11 programs can still be read.
  for (const auto &m : monitors) {
    if (m.device.rfind("XWAYLAND", 0) == 0) {
      refuse(kXwaylandMonitor);
    }
  }
  for (const auto &m : monitors) {
    const auto entry = capture::monitorEntry(m);
    const bool match = id != 0 ? entry.id == id : entry.x == 0 && entry.y == 0;
    if (match && entry.width != 0 && entry.height != 0) {
      TIRN_LOG_INFO(kPipeline, "[pipeline] Video: X11 monitor {} (id={}) {}x{} at {},{}", m.device,
                    entry.id, entry.width, entry.height, entry.x, entry.y);
      return Source{x11src::Target{0, {entry.x, entry.y, entry.width, entry.height}},
                    SourceSize{entry.width, entry.height}};
    }
  }
  throw tirn::Error("Failed to find the monitor to share",
                    {id != 0 ? "no X11 monitor with id " + std::to_string(id)
                             : std::string("no X11 monitor at 0,0")});
}

} // namespace

GstElement *buildScreenVideo(GstElement *bin, const CaptureConfig &config) {
  refuseWaylandOnly();
  const std::uint64_t id = config.source.value_or(0);
  const bool window = config.source_type == SourceType::Window;
  const Source source = window ? windowSource(id) : monitorSource(id);

  // Without a requested size the output keeps the source's size at start.
  std::uint32_t width = config.width;
  std::uint32_t height = config.height;
  if (width == 0 && height == 0) {
    width = evenSide(source.size.width);
    height = evenSide(source.size.height);
  }
  NativeCaps caps =
      nativeOutputCaps("video/x-raw,format=NV12,pixel-aspect-ratio=1/1", width, height, config.fps,
                       [&]() -> std::optional<SourceSize> { return source.size; });
  TIRN_LOG_INFO(kPipeline, "[pipeline] Video: X11 output caps (req w={}, h={} → {}x{}): {}",
                config.width, config.height, caps.outWidth, caps.outHeight, caps.caps);

  auto src = gst::ref(x11src::create("video-src", source.target, config.fps));
  auto convert = make("videoconvertscale", "video-convert", "Failed to create videoconvertscale");
  auto parsed = parseCaps(caps.caps, "Failed to parse NV12 caps");
  auto filter = make("capsfilter", "video-caps", "Failed to create video capsfilter");
  g_object_set(filter.get(), "caps", parsed.get(), nullptr);
  addAll(bin, {src.get(), convert.get(), filter.get()}, "Failed to add native video elements");
  linkChain({src.get(), convert.get(), filter.get()}, "Failed to link native video branch");
  return filter.get();
}

} // namespace tirncap::pipeline
