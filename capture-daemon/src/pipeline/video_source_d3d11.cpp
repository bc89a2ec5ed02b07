// The screen source on Windows: Direct3D 11 screen capture through the
// Graphics Capture API, converted on the GPU.
#include "pipeline/video_source.hpp"

#include "capture/sources.hpp"
#include "log.hpp"
#include "pipeline/gst_build.hpp"
#include "pipeline/video_caps.hpp"

namespace tirncap::pipeline {

using log::kPipeline;

GstElement *buildScreenVideo(GstElement *bin, const CaptureConfig &config) {
  const std::uint64_t id = config.source.value_or(0);
  const bool window = config.source_type == SourceType::Window;
  auto src = make("d3d11screencapturesrc", "video-src",
                  "Failed to create d3d11screencapturesrc (GStreamer >= 1.28.4?)");
  gst_util_set_object_arg(G_OBJECT(src.get()), "capture-api", "wgc");
  g_object_set(src.get(), "show-cursor", TRUE, "do-timestamp", TRUE, nullptr);
  if (window) {
    g_object_set(src.get(), "window-handle", static_cast<guint64>(id), nullptr);
    TIRN_LOG_INFO(kPipeline,
                  "[pipeline] Video: d3d11screencapturesrc window (window-handle=0x{:x})", id);
  } else if (id != 0) {
    g_object_set(src.get(), "monitor-handle", static_cast<guint64>(id), nullptr);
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
        auto size = capture::source_size(id, window);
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
