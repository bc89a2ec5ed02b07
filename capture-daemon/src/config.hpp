// The parsed options of the `capture` subcommand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirncap {

// What the share shows: a whole monitor or one application window.
enum class SourceType { Monitor, Window };

// Whether the share carries the computer's sound.
enum class AudioMode { Off, System };

// One field per `capture` option, named after the option, already
// interpreted: the command line is the one place where option texts are
// read. Plain value type.
struct CaptureConfig {
  std::string whip_server;
  std::string token;
  std::string channel;
  std::string ingest_path = "/whip";
  // The source id as a native handle; absent when the text is no unsigned
  // decimal number (video then captures handle 0, audio has no window).
  std::optional<std::uint64_t> source = 0;
  SourceType source_type = SourceType::Monitor;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 60;
  std::uint32_t bitrate = 5000000;
  bool synthetic = false;
  AudioMode audio = AudioMode::Off;
  // `--audio` as given, for the line that says audio is off and why.
  std::string audio_option = "none";
  std::optional<std::uint32_t> exclude_pid;
};

// A source id: unsigned decimal with an optional leading "+"; absent for
// empty text, any other character, or a value past 64 bits.
std::optional<std::uint64_t> parseSourceHandle(std::string_view text);

// "window" in any letter case is a window; every other text a monitor.
SourceType parseSourceType(std::string_view text);

// Exactly "system" turns audio on; every other text leaves it off.
AudioMode parseAudioMode(std::string_view text);

} // namespace tirncap
