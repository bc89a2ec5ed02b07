// Finding the PulseAudio (or PipeWire-Pulse) monitor source of the default
// output, where the WASAPI loopback elements are missing.
//
// Threading: runs on the calling thread and blocks it while `pactl` runs.
// `pactl` is started directly (no shell) with fixed arguments, found on PATH,
// and inherits the environment (PULSE_SERVER and the like).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirncap::audio {

// The monitor source to capture: "{default sink}.monitor" from
// `pactl get-default-sink`, else the first "*.monitor" source of
// `pactl list short sources`. Throws tirn::Error "No monitor device found.
// Ensure PulseAudio or PipeWire (with PA compat) is running." when neither
// works (the first failure is logged at warn before the fallback).
std::string discoverMonitorSource();

// --- Pieces exposed for tests ----------------------------------------------

// The sink name from `pactl get-default-sink` output; throws tirn::Error
// "Invalid UTF-8 from pactl" or "pactl returned empty sink name".
std::string defaultSinkFromOutput(std::string_view stdoutBytes);

// The second field of the first tab-separated line whose second field ends
// in ".monitor" (lines may end in CR LF); nothing when there is none.
std::optional<std::string> monitorFromSourceList(std::string_view stdoutBytes);

} // namespace tirncap::audio
