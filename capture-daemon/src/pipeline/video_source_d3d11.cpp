// The screen source on Windows: Direct3D 11 screen capture through the
// Graphics Capture API, converted on the GPU.
//
// What d3d11screencapturesrc offers depends on how GStreamer was built and
// on the running system: without Windows Graphics Capture it has no
// window-handle and no "wgc" capture API, and setting a property it lacks
// only makes GLib warn while the element goes on capturing the whole primary
// monitor. So every property that picks what is captured is looked up first,
// and a source that cannot keep to the user's pick is refused before
// anything is built.
#include "pipeline/video_source.hpp"

#include <string>
#include <vector>

#include "capture/sources.hpp"
#include "log.hpp"
#include "pipeline/gst_build.hpp"
#include "pipeline/video_caps.hpp"

namespace tirncap::pipeline {
namespace {

using log::kPipeline;

constexpr const char *kFactory = "d3d11screencapturesrc";

std::string joinMissing(const std::vector<std::string> &missing) {
  std::string text;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    text += i == 0 ? "" : " and no ";
    text += missing[i];
  }
  return text;
}

// Throws SourceRefused unless the element can take what this capture sets.
void requireCaptureControls(GstElement *src, bool window, std::uint64_t id, bool hasWgc) {
  std::vector<std::string> missing;
  if (window) {
    if (!hasProperty(src, "window-handle")) {
      missing.emplace_back("window-handle");
    }
    // The handle alone is not enough: without Graphics Capture the element
    // has no way to capture a single window.
    if (!hasWgc) {
      missing.emplace_back("capture-api \"wgc\" (Windows Graphics Capture)");
    }
  } else {
    const char *property = id != 0 ? "monitor-handle" : "monitor-index";
    if (!hasProperty(src, property)) {
      missing.emplace_back(property);
    }
  }
  if (!missing.empty()) {
    throw SourceRefused(std::string("Cannot capture just the ") + (window ? "window" : "monitor") +
                        ": " + kFactory + " has no " + joinMissing(missing));
  }
}

} // namespace

GstElement *buildScreenVideo(GstElement *bin, const CaptureConfig &config) {
  const std::uint64_t id = config.source.value_or(0);
  const bool window = config.source_type == SourceType::Window;
  auto src =
      make(kFactory, "video-src", "Failed to create d3d11screencapturesrc (GStreamer >= 1.28.4?)");
  const std::optional<gint> wgc = enumValue(src.get(), "capture-api", "wgc");
  requireCaptureControls(src.get(), window, id, wgc.has_value());

  if (wgc) {
    g_object_set(src.get(), "capture-api", *wgc, nullptr);
  } else {
    // Only a monitor gets here: desktop duplication captures the same one.
    TIRN_LOG_WARN(kPipeline,
                  "[pipeline] {} has no capture-api \"wgc\" — capturing the monitor "
                  "through DXGI desktop duplication",
                  kFactory);
  }
  for (const char *flag : {"show-cursor", "do-timestamp"}) {
    if (hasProperty(src.get(), flag)) {
      g_object_set(src.get(), flag, TRUE, nullptr);
    }
  }
  if (window) {
    setUint64(src.get(), "window-handle", id);
    TIRN_LOG_INFO(kPipeline,
                  "[pipeline] Video: d3d11screencapturesrc window (window-handle=0x{:x})", id);
  } else if (id != 0) {
    setUint64(src.get(), "monitor-handle", id);
    TIRN_LOG_INFO(kPipeline,
                  "[pipeline] Video: d3d11screencapturesrc monitor (monitor-handle=0x{:x})", id);
  } else {
    g_object_set(src.get(), "monitor-index", -1, nullptr);
    TIRN_LOG_INFO(kPipeline,
                  "[pipeline] Video: d3d11screencapturesrc primary monitor (monitor-index=-1)");
  }
  auto convert = make("d3d11convert", "video-convert", "Failed to create d3d11convert");
  NativeCaps caps =
      nativeOutputCaps(config.width, config.height, config.fps, [&]() -> std::optional<SourceSize> {
        auto size = capture::sourceSize(id, window);
        if (!size) {
          return std::nullopt;
        }
        return SourceSize{size->width, size->height};
      });
  TIRN_LOG_INFO(kPipeline, "[pipeline] Video: d3d11 output caps (req w={}, h={} → {}x{}): {}",
                config.width, config.height, caps.outWidth, caps.outHeight, caps.caps);
  auto parsed = parseCaps(caps.caps, "Failed to parse D3D11Memory NV12 caps");
  auto filter = make("capsfilter", "video-caps", "Failed to create video capsfilter");
  g_object_set(filter.get(), "caps", parsed.get(), nullptr);
  addAll(bin, {src.get(), convert.get(), filter.get()}, "Failed to add native video elements");
  linkChain({src.get(), convert.get(), filter.get()}, "Failed to link native video branch");
  return filter.get();
}

} // namespace tirncap::pipeline
