// Finding the monitor source of the default output through `pactl`: the
// pure reading of its output and the discovery order, the same on every
// platform (running `pactl` is pactl_posix.cpp / pactl_win.cpp).
#include "audio/monitor_source.hpp"

#include "audio/pactl.hpp"
#include "log.hpp"

#include <tirn/error.hpp>
#include <tirn/text.hpp>
#include <tirn/utf8.hpp>

#include <glib.h>

namespace tirncap::audio {

namespace {

constexpr const char *kNoMonitor =
    "No monitor device found. Ensure PulseAudio or PipeWire (with PA compat) is running.";

// Every failure throws tirn::Error: a start failure is wrapped with the pulseaudio-utils hint, a
// non-zero exit carries pactl's status and trimmed stderr, and bad or empty output fails in
// defaultSinkFromOutput.
std::string fromDefaultSink() {
  PactlRun run;
  try {
    run = runPactl({"get-default-sink"});
  } catch (const std::exception &e) {
    throw tirn::Error::context(
        "Failed to run `pactl get-default-sink` — is pulseaudio-utils installed?", e);
  }
  if (!run.ok) {
    throw tirn::Error("pactl exited with " + run.status + ": " +
                      std::string(tirn::trim(tirn::validUtf8(run.err))));
  }
  // A sink's monitor is its name plus ".monitor", e.g. sink "out" gives "out.monitor"; the name is
  // not looked up in the source list.
  const std::string device = defaultSinkFromOutput(run.out) + ".monitor";
  TIRN_LOG_INFO(log::kAudio, "[audio] Monitor device discovered via pactl: {}", device);
  return device;
}

// The fallback never throws for pactl failures: a start failure or a non-zero exit yields nothing,
// just like output without a monitor line.
std::optional<std::string> fromSourceList() {
  PactlRun run;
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

std::string defaultSinkFromOutput(std::string_view stdoutBytes) {
  const gchar *end = nullptr;
  if (!g_utf8_validate(stdoutBytes.data(), static_cast<gssize>(stdoutBytes.size()), &end)) {
    throw tirn::Error("Invalid UTF-8 from pactl", {"invalid utf-8 sequence at byte " +
                                                   std::to_string(end - stdoutBytes.data())});
  }
  const std::string_view sink = tirn::trim(stdoutBytes);
  if (sink.empty()) {
    throw tirn::Error("pactl returned empty sink name");
  }
  return std::string(sink);
}

std::optional<std::string> monitorFromSourceList(std::string_view stdoutBytes) {
  const std::string text = tirn::validUtf8(stdoutBytes);
  // Walks the text line by line: "1\tout.monitor\tmodule\t..." yields "out.monitor", a line
  // without a tab or whose second field lacks the suffix is skipped, and the first match wins.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
      continue; // fewer than two fields
    }
    std::string_view second = line.substr(tab + 1);
    second = second.substr(0, second.find('\t'));
    if (second.ends_with(".monitor")) {
      return std::string(second);
    }
  }
  return std::nullopt;
}

// Only a tirn::Error from the default-sink path leads to the fallback; it is logged at warn with
// its cause chain, and kNoMonitor is thrown when the source list finds nothing too.
std::string discoverMonitorSource() {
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
