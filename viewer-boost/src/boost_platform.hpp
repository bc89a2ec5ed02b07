// The narrow operating-system hooks the viewer boost needs. The portable core
// (boost.hpp) makes every decision; a platform layer only performs calls.
// Single-threaded: every object here is used by the one thread of the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tirn::boost {

enum class CpuClass { Normal, High };

// The 12-byte power-throttling record: version, control mask, state mask.
struct PowerThrottling {
  uint32_t version = 1;
  uint32_t controlMask = 0;
  uint32_t stateMask = 0;
};

// An opened target process. Destroying it closes the process handle.
class TargetProcess {
public:
  virtual ~TargetProcess() = default;
  // Results are not checked: the CPU class and throttling are best effort.
  virtual void setCpuClass(CpuClass cpuClass) = 0;
  // Skipped when the system has no such function.
  virtual void setPowerThrottling(const PowerThrottling &state) = 0;
};

// The GPU scheduling-class functions found at run time. Status values are
// NTSTATUS codes (negative means failure).
class GpuScheduling {
public:
  virtual ~GpuScheduling() = default;
  virtual int32_t setClass(TargetProcess &target, int32_t gpuClass) = 0;
  virtual bool canGetClass() const = 0;
  // Only called when canGetClass() is true.
  virtual int32_t getClass(TargetProcess &target, int32_t &gpuClass) = 0;
};

// How a relaunch of this program with raised rights ended.
struct ElevatedRun {
  enum class Outcome {
    Finished,          // the elevated instance ran; exitCode holds its code
    Declined,          // the user declined the consent prompt
    LaunchFailed,      // the launch failed for any other reason
    NoProcess,         // the launch gave no process handle
    ExitCodeUnreadable // the instance ended but its exit code could not be read
  };
  Outcome outcome = Outcome::LaunchFailed;
  uint32_t exitCode = 0;
};

class BoostPlatform {
public:
  virtual ~BoostPlatform() = default;
  // Opens the process for setting information and limited queries; null when
  // it cannot be opened (gone, never existed, or access refused).
  virtual std::unique_ptr<TargetProcess> openProcess(uint32_t pid) = 0;
  // Enables the privilege to raise base priorities in our own token; every
  // failure is ignored.
  virtual void enableIncreaseBasePriorityPrivilege() = 0;
  // Null when the set function is not available.
  virtual std::unique_ptr<GpuScheduling> findGpuScheduling() = 0;
  virtual std::optional<std::filesystem::path> ownExecutablePath() = 0;
  // Starts `program` with raised rights and `parameters`, hidden, and waits
  // for it without a time limit.
  virtual ElevatedRun runElevated(const std::filesystem::path &program,
                                  const std::string &parameters) = 0;
};

} // namespace tirn::boost
