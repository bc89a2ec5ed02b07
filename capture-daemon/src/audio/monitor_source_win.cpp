// Monitor discovery on Windows. WASAPI is what a Windows install captures
// from; `pactl` is only run when GStreamer's WASAPI elements are missing,
// and then through GLib's spawn, which starts Windows processes.
#include "audio/monitor_source.hpp"

#include "log.hpp"

#include <tirn/error.hpp>

#include <glib.h>

#include <memory>

namespace tirncap::audio {

namespace {

constexpr const char *kNoMonitor =
    "No monitor device found. Ensure PulseAudio or PipeWire (with PA compat) is running.";

struct Finished {
  bool ok = false;
  std::string status; // how it ended, for the error text
  std::string out;
  std::string err;
};

struct GFreeDeleter {
  void operator()(gchar *text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Runs `pactl` with `args`, found on PATH, collecting both outputs. Throws
// tirn::Error with the system's reason when it cannot be started.
Finished runPactl(std::initializer_list<const char *> args) {
  std::vector<gchar *> argv{const_cast<gchar *>("pactl")};
  for (const char *arg : args) {
    argv.push_back(const_cast<gchar *>(arg));
  }
  argv.push_back(nullptr);
  gchar *out = nullptr;
  gchar *err = nullptr;
  gint status = 0;
  GError *error = nullptr;
  const gboolean started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                        nullptr, &out, &err, &status, &error);
  GText outText(out), errText(err);
  if (!started) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw tirn::Error(reason);
  }
  Finished result;
  result.out = outText ? outText.get() : "";
  result.err = errText ? errText.get() : "";
  result.ok = g_spawn_check_wait_status(status, nullptr);
  result.status = "exit status: " + std::to_string(status);
  return result;
}

std::string fromDefaultSink() {
  Finished run;
  try {
    run = runPactl({"get-default-sink"});
  } catch (const std::exception &e) {
    throw tirn::Error::context(
        "Failed to run `pactl get-default-sink` — is pulseaudio-utils installed?", e);
  }
  if (!run.ok) {
    std::string text = lenientUtf8(run.err);
    const auto last = text.find_last_not_of(" \t\r\n");
    text.erase(last == std::string::npos ? 0 : last + 1);
    text.erase(0, text.find_first_not_of(" \t\r\n") == std::string::npos
                      ? text.size()
                      : text.find_first_not_of(" \t\r\n"));
    throw tirn::Error("pactl exited with " + run.status + ": " + text);
  }
  const std::string device = defaultSinkFromOutput(run.out) + ".monitor";
  TIRN_LOG_INFO(log::kAudio, "[audio] Monitor device discovered via pactl: {}", device);
  return device;
}

std::optional<std::string> fromSourceList() {
  Finished run;
  try {
    run = runPactl({"list", "short", "sources"});
  } catch (const std::exception &) {
    return std::nullopt;
  }
  if (!run.ok) {
    return std::nullopt;
  }
  auto name = monitorFromSourceList(run.out);
  if (name) {
    TIRN_LOG_INFO(log::kAudio, "[audio] Monitor device discovered via source list: {}", *name);
  }
  return name;
}

} // namespace

std::string discover_monitor_source() {
  try {
    return fromDefaultSink();
  } catch (const tirn::Error &e) {
    TIRN_LOG_WARN(log::kAudio, "[audio] pactl discovery failed: {}, trying fallbacks...",
                  e.chain());
  }
  if (auto name = fromSourceList()) {
    return *name;
  }
  throw tirn::Error(kNoMonitor);
}

} // namespace tirncap::audio
