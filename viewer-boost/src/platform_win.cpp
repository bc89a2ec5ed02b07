// Windows layer: OpenProcess, the process token, the D3DKMT scheduling-class
// functions looked up in the already loaded gdi32, SetProcessInformation
// looked up in kernel32, and ShellExecuteExW "runas" for elevation.
#include "platform.hpp"

#include <tirn/win/text.hpp>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace tirn::boost {
namespace {

using SetGpuClassFn = LONG(APIENTRY *)(HANDLE, INT);
using GetGpuClassFn = LONG(APIENTRY *)(HANDLE, INT *);
using SetProcessInformationFn = BOOL(WINAPI *)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);

// Setting information covers the priority class and power-throttling calls, and the limited query
// right is what GetExitCodeProcess in openProcess needs.
constexpr DWORD kTargetAccess = PROCESS_SET_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;
// MAX_PATH first; longer paths get a larger buffer instead of a cut-off path.
constexpr DWORD kPathUnits = MAX_PATH;
// Doubling from 260 units tries 260, 520, 1040, 2080, 4160, 8320 and 16640; the next step, 33280,
// exceeds this limit and ends the loop in ownExecutablePath.
constexpr DWORD kLongestPath = 32768;

// Looks a function up in a module that this process has already loaded; no
// library is loaded for it.
template <typename Fn> Fn loadedFunction(const wchar_t *module, const char *name) {
  // GetModuleHandleW takes no reference, so nothing is freed later; a module not loaded yet gives
  // null and so a null function.
  HMODULE handle = GetModuleHandleW(module);
  if (!handle)
    return nullptr;
  // The cast through a void pointer turns the generic FARPROC into the requested signature, and a
  // missing export stays null.
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(handle, name)));
}

using Handle = tirn::win::OwnedHandle;

// D3dkmtScheduling reaches the handle through handle() after a static_cast, so every target given
// to it must be a WinTarget from this platform.
class WinTarget final : public TargetProcess {
public:
  explicit WinTarget(HANDLE process) : mProcess(process) {}
  HANDLE handle() const { return mProcess.get(); }

  void setCpuClass(CpuClass cpuClass) override {
    SetPriorityClass(mProcess.get(),
                     cpuClass == CpuClass::High ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
  }

  void setPowerThrottling(const PowerThrottling &state) override {
    // The lookup runs on each call; without SetProcessInformation the throttling stays as it was.
    auto setInformation =
        loadedFunction<SetProcessInformationFn>(L"kernel32.dll", "SetProcessInformation");
    if (!setInformation)
      return;
    PROCESS_POWER_THROTTLING_STATE record{};
    record.Version = state.version;
    record.ControlMask = state.controlMask;
    record.StateMask = state.stateMask;
    static_assert(sizeof record == 12);
    setInformation(mProcess.get(), ProcessPowerThrottling, &record, sizeof record);
  }

private:
  Handle mProcess;
};

class D3dkmtScheduling final : public GpuScheduling {
public:
  D3dkmtScheduling(SetGpuClassFn set, GetGpuClassFn get) : mSet(set), mGet(get) {}

  int32_t setClass(TargetProcess &target, int32_t gpuClass) override {
    return mSet(static_cast<WinTarget &>(target).handle(), gpuClass);
  }
  bool canGetClass() const override { return mGet != nullptr; }
  int32_t getClass(TargetProcess &target, int32_t &gpuClass) override {
    // The caller's value goes in and is copied back whatever the status, so after a failure
    // gpuClass holds whatever the call left and only the returned status can be trusted.
    INT value = gpuClass;
    const LONG status = mGet(static_cast<WinTarget &>(target).handle(), &value);
    gpuClass = value;
    return status;
  }

private:
  SetGpuClassFn mSet;
  GetGpuClassFn mGet;
};

using tirn::win::widen;

class WinBoostPlatform final : public BoostPlatform {
public:
  std::unique_ptr<TargetProcess> openProcess(uint32_t pid) override {
    HANDLE process = OpenProcess(kTargetAccess, FALSE, pid);
    if (!process)
      return nullptr;
    // Wrapped before the exit check so that the early return below also closes the handle.
    auto target = std::make_unique<WinTarget>(process);
    // A process that has ended stays openable while anyone holds a handle
    // to it; there is nothing left to boost.
    DWORD code = 0;
    // If the exit code cannot be read, the process is treated as live and returned.
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE)
      return nullptr;
    return target;
  }

  void enableIncreaseBasePriorityPrivilege() override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
      return;
    // Each return from here closes the token through the owned Handle; a token without this
    // privilege simply leaves the call without effect.
    Handle token(raw);
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueW(nullptr, SE_INC_BASE_PRIORITY_NAME, &privileges.Privileges[0].Luid))
      return;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
  }

  std::unique_ptr<GpuScheduling> findGpuScheduling() override {
    auto set =
        loadedFunction<SetGpuClassFn>(L"gdi32.dll", "D3DKMTSetProcessSchedulingPriorityClass");
    if (!set)
      return nullptr;
    auto get =
        loadedFunction<GetGpuClassFn>(L"gdi32.dll", "D3DKMTGetProcessSchedulingPriorityClass");
    // get may be null when only the set function exists; canGetClass reports that to the core.
    return std::make_unique<D3dkmtScheduling>(set, get);
  }

  std::optional<std::filesystem::path> ownExecutablePath() override {
    for (DWORD units = kPathUnits; units <= kLongestPath; units *= 2) {
      std::vector<wchar_t> buffer(units);
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), units);
      if (n == 0)
        return std::nullopt;
      // A result equal to the buffer size means the path was cut off, so the loop retries with
      // twice the room; zero is a failure of the call itself.
      if (n < units)
        return std::filesystem::path(std::wstring(buffer.data(), n));
    }
    return std::nullopt;
  }

  ElevatedRun runElevated(const std::filesystem::path &program,
                          const std::string &parameters) override {
    const std::wstring file = program.wstring();
    const std::wstring wideParameters = widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Makes ShellExecuteExW fill hProcess so the run can be waited for; the Handle below then owns
    // it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = wideParameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
      // A cancelled consent prompt reports ERROR_CANCELLED; every other error counts as a failed
      // launch.
      const bool declined = GetLastError() == ERROR_CANCELLED;
      return {declined ? ElevatedRun::Outcome::Declined : ElevatedRun::Outcome::LaunchFailed, 0};
    }
    if (!info.hProcess)
      return {ElevatedRun::Outcome::NoProcess, 0};
    Handle process(info.hProcess);
    // Blocks until the elevated instance exits; its exit code becomes the Finished result.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
      return {ElevatedRun::Outcome::ExitCodeUnreadable, 0};
    return {ElevatedRun::Outcome::Finished, code};
  }
};

} // namespace

std::unique_ptr<BoostPlatform> makeBoostPlatform() {
  return std::make_unique<WinBoostPlatform>();
}

} // namespace tirn::boost
