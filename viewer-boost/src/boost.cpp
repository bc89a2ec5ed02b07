/*
 * Carries out boost and unboost against an abstract BoostPlatform: runViewerBoost checks the verb
 * and process id, and applyClass sets the GPU scheduling class before touching the CPU class and
 * throttling. A boost refused for lack of privilege is retried once in an elevated copy, and each
 * result is an exit code from boost.hpp.
 */
#include "boost.hpp"

#include <climits>
#include <cstdio>

namespace tirn::boost {
namespace {

// The NT_SUCCESS rule: any negative status, such as kStatusPrivilegeNotHeld, is a failure.
bool ntSuccess(int32_t status) {
  return status >= 0;
}

bool isCrtSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Unboost and every failed unboost end here: the CPU class and throttling go
// back to normal whatever happened to the GPU class.
int resetCpu(TargetProcess &target, int result) {
  target.setCpuClass(CpuClass::Normal);
  target.setPowerThrottling(kThrottlingReset);
  return result;
}

} // namespace

uint32_t parseProcessId(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isCrtSpace(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (!overflow)
      value = value * 10 + (text[i] - '0');
    // Accumulation stops once past INT_MAX + 1, so long inputs cannot overflow long long;
    // "99999999999" saturates to INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1)
      overflow = true;
  }
  int result;
  if (negative)
    result = (overflow || value > static_cast<long long>(INT_MAX) + 1) ? INT_MIN
                                                                       : static_cast<int>(-value);
  else
    result = (overflow || value > INT_MAX) ? INT_MAX : static_cast<int>(value);
  // "-1" becomes 4294967295; text without digits gives 0, which runViewerBoost rejects.
  return static_cast<uint32_t>(result);
}

int applyClass(BoostPlatform &platform, uint32_t pid, bool boost) {
  std::unique_ptr<TargetProcess> target = platform.openProcess(pid);
  if (!target)
    return kExitOpenFailed;
  if (boost)
    platform.enableIncreaseBasePriorityPrivilege();

  std::unique_ptr<GpuScheduling> gpu = platform.findGpuScheduling();
  if (!gpu)
    return boost ? kExitGpuClassFailed : resetCpu(*target, kExitGpuClassFailed);

  const int32_t wanted = boost ? kGpuClassRealtime : kGpuClassNormal;
  const int32_t status = gpu->setClass(*target, wanted);
  bool confirmed = false;
  // Without a readback, confirmed stays false, so a boost can succeed only where the class can be
  // read back.
  if (gpu->canGetClass()) {
    int32_t current = -1;
    // A failed read confirms nothing, whatever it left in `current`.
    confirmed = ntSuccess(gpu->getClass(*target, current)) && current == wanted;
  }

  // Tested before the general failure check because this status is negative too; only a boost
  // reports it, which lets runViewerBoost retry elevated.
  if (status == kStatusPrivilegeNotHeld)
    return boost ? kExitPrivilegeNotHeld : resetCpu(*target, kExitGpuClassFailed);
  if (!ntSuccess(status))
    return boost ? kExitGpuClassFailed : resetCpu(*target, kExitGpuClassFailed);
  if (!confirmed) {
    if (!boost)
      return resetCpu(*target, kExitGpuClassFailed);
    gpu->setClass(*target, kGpuClassNormal); // roll back what may have taken effect
    return kExitGpuClassFailed;
  }
  if (!boost)
    return resetCpu(*target, kExitDone);
  // Changed only after the realtime class is confirmed, so a failed boost leaves them as they
  // were.
  target->setCpuClass(CpuClass::High);
  target->setPowerThrottling(kThrottlingBoost);
  return kExitDone;
}

int relaunchElevated(BoostPlatform &platform, uint32_t pid) {
  std::optional<std::filesystem::path> self = platform.ownExecutablePath();
  if (!self)
    return kExitElevationFailed;
  char parameters[64];
  std::snprintf(parameters, sizeof parameters, "%s %lu", kVerbBoostElevated.data(),
                static_cast<unsigned long>(pid));
  const ElevatedRun run = platform.runElevated(*self, parameters);
  switch (run.outcome) {
  case ElevatedRun::Outcome::Finished:
    // The elevated copy's code passes through, so a refusal there still reads as
    // kExitPrivilegeNotHeld.
    return static_cast<int>(run.exitCode);
  case ElevatedRun::Outcome::Declined:
    return kExitElevationDeclined;
  case ElevatedRun::Outcome::LaunchFailed:
  case ElevatedRun::Outcome::NoProcess:
  case ElevatedRun::Outcome::ExitCodeUnreadable:
    break;
  }
  return kExitElevationFailed;
}

int runViewerBoost(const std::vector<std::string> &args, BoostPlatform &platform) {
  if (args.size() < 2)
    return kExitUsage;
  const uint32_t pid = parseProcessId(args[1]);
  if (pid == 0)
    return kExitUsage;
  const std::string_view verb = args[0];
  if (verb == kVerbBoost || verb == kVerbBoostElevated) {
    const int result = applyClass(platform, pid, true);
    // Only the plain verb relaunches, so a refused elevated copy returns 3 instead of relaunching
    // again.
    if (result == kExitPrivilegeNotHeld && verb == kVerbBoost)
      return relaunchElevated(platform, pid);
    return result;
  }
  if (verb == kVerbUnboost)
    return applyClass(platform, pid, false);
  return kExitUsage;
}

} // namespace tirn::boost
