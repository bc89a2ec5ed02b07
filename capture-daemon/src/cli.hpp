// The daemon's command line.
#pragma once

#include <ostream>
#include <variant>

#include "config.hpp"

namespace tirncap::cli {

inline constexpr const char *kProgramName = "tirncap-daemon";
inline constexpr const char *kVersion = "1.0.0";

// Exit codes of the whole program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Capture {
  CaptureConfig config;
};
struct Sources {};
struct Probe {};
// Parsing ended the program: help or version (code 0, text on `out`) or a
// command-line error (code 2, the parser's message on `err`).
struct Exit {
  int code;
};

using Command = std::variant<Capture, Sources, Probe, Exit>;

// Parses argv. Writes only help/version text to `out` and only error text to
// `err`. Pure apart from those two streams.
Command parse(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

} // namespace tirncap::cli
