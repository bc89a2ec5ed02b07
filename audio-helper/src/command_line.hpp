// The audio helper's command line. Options may appear anywhere, each value is
// the argument right after its option, and only the first occurrence of an
// option counts. Pure functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::audio {

inline constexpr std::string_view kUsage =
    "Usage: tirn-audio-helper [--exclude-pid <PID> | --include-hwnd <HWND>] "
    "[--sample-rate <rate>] [--channels <n>]";

inline constexpr uint32_t kDefaultSampleRate = 48000;
inline constexpr uint32_t kDefaultChannels = 2;

struct CommandLine {
  // Set in window mode: the window whose owner's process tree is captured.
  std::optional<int64_t> includeHwnd;
  // Used when includeHwnd is not set: everything but this process tree.
  uint32_t excludePid = 0;
  uint32_t sampleRate = kDefaultSampleRate;
  uint32_t channels = kDefaultChannels;
};

// Decimal parsers with the rules of the command line: an optional leading
// "+" (and "-" for the signed one), at least one digit, nothing else, no
// overflow.
std::optional<int64_t> parseSigned64(std::string_view text);
std::optional<uint32_t> parseUnsigned32(std::string_view text);

// nullopt when no target option yields a target (the usage case).
// `args` excludes the program name.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string> &args);

} // namespace tirn::audio
