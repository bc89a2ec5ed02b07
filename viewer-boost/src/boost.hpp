// tirn-viewer-boost: raises a process to high CPU priority, realtime GPU
// scheduling priority and no power throttling ("boost"), or puts it back to
// normal ("unboost"). Its only answer is the exit code. Single-threaded.
#pragma once

#include "boost_platform.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::boost {

// Exit codes; a boost that needed elevation answers the elevated instance's
// own code, which is one of these.
inline constexpr int kExitDone = 0;
inline constexpr int kExitOpenFailed = 2;
inline constexpr int kExitPrivilegeNotHeld = 3;
inline constexpr int kExitGpuClassFailed = 4;
inline constexpr int kExitUsage = 5;
inline constexpr int kExitElevationDeclined = 10;
inline constexpr int kExitElevationFailed = 11;

// D3DKMT scheduling priority classes.
inline constexpr int32_t kGpuClassNormal = 2;
inline constexpr int32_t kGpuClassRealtime = 5;
// STATUS_PRIVILEGE_NOT_HELD: the realtime class needs a privilege that an
// ordinary user token does not hold.
inline constexpr int32_t kStatusPrivilegeNotHeld = static_cast<int32_t>(0xC0000061u);

// PROCESS_POWER_THROTTLING_EXECUTION_SPEED | ..._IGNORE_TIMER_RESOLUTION
inline constexpr uint32_t kThrottlingKinds = 0x1 | 0x4;
// Both throttling kinds controlled and switched off.
inline constexpr PowerThrottling kThrottlingBoost{1, kThrottlingKinds, 0};
// Nothing controlled: the system decides again.
inline constexpr PowerThrottling kThrottlingReset{1, 0, 0};

inline constexpr std::string_view kVerbBoost = "boost";
inline constexpr std::string_view kVerbUnboost = "unboost";
// What a non-elevated instance passes to its elevated copy; it never
// relaunches again.
inline constexpr std::string_view kVerbBoostElevated = "boost-elevated";

// Parses a decimal process id the way the C runtime's _wtoi does: leading
// white space, an optional sign, digits up to the first other character;
// overflow saturates. The int result is then taken as an unsigned id.
uint32_t parseProcessId(std::string_view text);

// The whole run: `args` are the arguments after the program name.
int runViewerBoost(const std::vector<std::string> &args, BoostPlatform &platform);

// Boosts (or restores) the GPU class, then the CPU class and throttling.
int applyClass(BoostPlatform &platform, uint32_t pid, bool boost);

// Runs "boost-elevated {pid}" in an elevated copy of this program.
int relaunchElevated(BoostPlatform &platform, uint32_t pid);

} // namespace tirn::boost
