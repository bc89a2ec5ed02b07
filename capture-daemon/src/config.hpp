// The parsed options of the `capture` subcommand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tirncap {

// One field per `capture` option, named after the option. The text fields
// hold exactly what was given; their meaning is decided where they are used
// ("window" in any letter case selects window capture; only "system" turns
// audio on). Plain value type.
struct CaptureConfig {
  std::string whip_server;
  std::string token;
  std::string channel;
  std::string ingest_path = "/whip";
  std::string source = "0";
  std::string source_type = "monitor";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 60;
  std::uint32_t bitrate = 5000000;
  bool synthetic = false;
  std::string audio = "none";
  std::optional<std::uint32_t> exclude_pid;
};

} // namespace tirncap
