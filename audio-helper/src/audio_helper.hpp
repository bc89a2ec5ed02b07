// tirn-audio-helper: captures one process tree's audio (or everything but
// one tree) and writes it to standard output as raw interleaved 32-bit float
// PCM until standard input ends or standard output breaks.
//
// Threads: the caller's thread runs set-up, the capture loop and the output;
// a detached watcher thread reads standard input. They share one atomic
// "running" flag.
#pragma once

#include "helper_platform.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace tirn::audio {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

// A stop request is noticed within this time even when no audio flows.
inline constexpr std::chrono::milliseconds kWaitTimeout{1000};
// The watcher only needs to see end of stream; what it reads is dropped.
inline constexpr size_t kInputChunk = 64;

// The whole run; `args` excludes the program name. Returns the exit code.
int runAudioHelper(const std::vector<std::string> &args, HelperPlatform &platform);

} // namespace tirn::audio
