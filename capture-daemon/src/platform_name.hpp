// The system this build of the daemon runs on, as the "ready" record names it.
#pragma once

namespace tirncap {

#ifdef _WIN32
inline constexpr const char *kPlatformName = "windows";
#else
inline constexpr const char *kPlatformName = "linux";
#endif

} // namespace tirncap
