// tirn-viewer-boost on a kit child process: its exit code, then the
// process's CPU priority class and, where gdi32 has the D3DKMT scheduling
// functions, its GPU scheduling class, read back by the kit itself.
//
// The everyday check runs the verb "boost-elevated", which never asks for
// elevation: where the realtime GPU class needs administrator rights it
// ends with 3 and must leave the process untouched. The elevated path
// ("boost", which relaunches itself through the consent prompt) is its own
// check and runs only when asked for (--elevated-boost).
#include "check.hpp"

#include <tirn/error.hpp>
#include <tirn/testing/child_process.hpp>
#include <tirn/utf8_path.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

namespace tirn::check {
namespace {

using namespace std::chrono_literals;
using tirn::testing::ChildOptions;
using tirn::testing::ChildProcess;
using tirn::testing::ExitStatus;

constexpr auto kBoostLimit = 20s;
constexpr auto kElevatedLimit = 60s; // a person answers the prompt
constexpr int kGpuNormal = 2;
constexpr int kGpuRealtime = 5;

using GetGpuClassFn = LONG(APIENTRY *)(HANDLE, int *);

GetGpuClassFn gpuReader() {
  HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
  if (!gdi)
    gdi = LoadLibraryW(L"gdi32.dll");
  return reinterpret_cast<GetGpuClassFn>(
      reinterpret_cast<void *>(GetProcAddress(gdi, "D3DKMTGetProcessSchedulingPriorityClass")));
}

bool gpuWriterPresent() {
  HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
  return gdi && GetProcAddress(gdi, "D3DKMTSetProcessSchedulingPriorityClass");
}

const char *cpuName(DWORD cls) {
  switch (cls) {
  case NORMAL_PRIORITY_CLASS:
    return "normal";
  case HIGH_PRIORITY_CLASS:
    return "high";
  case IDLE_PRIORITY_CLASS:
    return "idle";
  case ABOVE_NORMAL_PRIORITY_CLASS:
    return "above normal";
  case BELOW_NORMAL_PRIORITY_CLASS:
    return "below normal";
  case REALTIME_PRIORITY_CLASS:
    return "realtime";
  default:
    return "?";
  }
}

struct Target {
  std::unique_ptr<ChildProcess> process;
  HANDLE handle() const { return static_cast<HANDLE>(process->nativeHandle()); }
  std::int64_t pid() const { return process->pid(); }
  DWORD cpu() const { return GetPriorityClass(handle()); }
  // The GPU class, or -1 when it cannot be read (the status then says why).
  int gpu(GetGpuClassFn read, LONG &status) const {
    int cls = -1;
    status = read ? read(handle(), &cls) : -1;
    return status == 0 ? cls : -1;
  }
};

Target startTarget(const Context &context) {
  ChildOptions options;
  options.argv = {tirn::utf8Of(context.kitExe), "--child", "idle"};
  Target target{std::make_unique<ChildProcess>(std::move(options))};
  auto &p = *target.process;
  if (!p.pump(5000ms, [&] { return p.out().find('\n') != std::string::npos; }))
    throw tirn::Error("the kit's idle process did not start");
  return target;
}

int runBoost(const Context &context, const char *verb, const Target &target,
             std::chrono::milliseconds limit) {
  ChildOptions options;
  options.argv = {tirn::utf8Of(context.program("tirn-viewer-boost.exe")), verb,
                  std::to_string(target.pid())};
  options.input = ChildOptions::Input::Null;
  const auto run = tirn::testing::run(options, context.budget(limit));
  if (run.status.kind == ExitStatus::Kind::TimedOut)
    throw tirn::Error(std::string("tirn-viewer-boost ") + verb + " did not end in time");
  return run.status.value;
}

std::string hex(LONG status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

// unboost after a boost or a refusal: exit 0, CPU normal, GPU normal where
// it can be read. Answers the problem, or "".
std::string checkUnboost(const Context &context, const Target &target, GetGpuClassFn read,
                         CheckResult &result) {
  const int code = runBoost(context, "unboost", target, kBoostLimit);
  LONG status = 0;
  const int gpu = target.gpu(read, status);
  result.detail("unboost", "exit " + std::to_string(code) + ", CPU " + cpuName(target.cpu()) +
                               ", GPU class " + (gpu >= 0 ? std::to_string(gpu) : "unread"));
  if (code != 0)
    return "unboost ended with exit code " + std::to_string(code);
  if (target.cpu() != NORMAL_PRIORITY_CLASS)
    return std::string("after unboost the CPU class is ") + cpuName(target.cpu());
  if (read && gpu != kGpuNormal)
    return "after unboost the GPU class reads " + std::to_string(gpu) + " (" + hex(status) + ")";
  return {};
}

} // namespace

void runViewerBoost(const Context &context, CheckResult &result) {
  const GetGpuClassFn read = gpuReader();
  const bool canSet = gpuWriterPresent();
  result.detail("D3DKMT scheduling functions", std::string(canSet ? "set" : "no set") + ", " +
                                                   (read ? "get" : "no get") + " in gdi32.dll");
  Target target = startTarget(context);
  result.status = Status::Fail;

  if (!canSet) {
    // Nothing can raise the GPU class here. What the program must still
    // do: boost refuses (4) without touching the CPU class, and unboost
    // puts a raised CPU class back to normal (and also answers 4).
    const int boost = runBoost(context, "boost-elevated", target, kBoostLimit);
    result.detail("boost-elevated",
                  "exit " + std::to_string(boost) + ", CPU " + cpuName(target.cpu()));
    if (boost != 4 || target.cpu() != NORMAL_PRIORITY_CLASS) {
      result.reason = "without the GPU scheduling functions boost should end with 4 and leave "
                      "the CPU class alone; it ended with " +
                      std::to_string(boost) + ", CPU " + cpuName(target.cpu());
      return;
    }
    SetPriorityClass(target.handle(), HIGH_PRIORITY_CLASS);
    const int unboost = runBoost(context, "unboost", target, kBoostLimit);
    result.detail("unboost", "exit " + std::to_string(unboost) + ", CPU " + cpuName(target.cpu()));
    if (target.cpu() != NORMAL_PRIORITY_CLASS) {
      result.reason = std::string("unboost left the CPU class at ") + cpuName(target.cpu());
      return;
    }
    result.status = Status::Unavailable;
    result.reason = "gdi32.dll has no D3DKMTSetProcessSchedulingPriorityClass, so no GPU "
                    "priority can be set on this system (boost answers 4 and changes nothing; "
                    "unboost still resets the CPU class)";
    return;
  }

  const int code = runBoost(context, "boost-elevated", target, kBoostLimit);
  LONG status = 0;
  const int gpu = target.gpu(read, status);
  result.detail("boost-elevated", "exit " + std::to_string(code) + ", CPU " +
                                      cpuName(target.cpu()) + ", GPU class " +
                                      (gpu >= 0 ? std::to_string(gpu) : "unread"));
  std::string problem;
  if (code == 0) {
    if (target.cpu() != HIGH_PRIORITY_CLASS)
      problem = std::string("boost answered 0 but the CPU class is ") + cpuName(target.cpu());
    else if (read && gpu != kGpuRealtime)
      problem = "boost answered 0 but the GPU class reads " + std::to_string(gpu);
  } else if (code == 3) {
    if (target.cpu() != NORMAL_PRIORITY_CLASS)
      problem = "boost was refused but changed the CPU class";
  } else if (code == 4 && status != 0) {
    // The functions are there but answer with an error: the system cannot
    // schedule GPU priorities (no driver support), which the kit reads too.
    result.status = Status::Unavailable;
    result.reason = "the GPU scheduling functions fail here: the kit's own "
                    "D3DKMTGetProcessSchedulingPriorityClass answers " +
                    hex(status) + ", and boost ended with 4 leaving the CPU class " +
                    cpuName(target.cpu());
    if (target.cpu() != NORMAL_PRIORITY_CLASS) {
      result.status = Status::Fail;
      result.reason = "boost failed (exit 4) but changed the CPU class";
    }
    return;
  } else {
    problem = "boost ended with exit code " + std::to_string(code);
  }
  if (problem.empty())
    problem = checkUnboost(context, target, read, result);
  if (!problem.empty()) {
    result.reason = problem;
    return;
  }
  result.status = Status::Pass;
  result.reason = code == 0 ? "boost raised the CPU class to high and the GPU class to realtime; "
                              "unboost put both back to normal"
                            : "this account may not set the realtime GPU class without "
                              "elevation: boost answered 3 and changed nothing (tirnApp's boost "
                              "then asks for elevation, see viewer-boost-elevated); unboost "
                              "restored normal classes";
}

void runViewerBoostElevated(const Context &context, CheckResult &result) {
  if (!context.elevatedBoost) {
    result.status = Status::Unavailable;
    result.reason = "not run: it shows a Windows consent prompt for administrator rights; run "
                    "tirn-check --elevated-boost to include it";
    return;
  }
  const GetGpuClassFn read = gpuReader();
  Target target = startTarget(context);
  const int code = runBoost(context, "boost", target, kElevatedLimit);
  LONG status = 0;
  const int gpu = target.gpu(read, status);
  result.detail("boost", "exit " + std::to_string(code) + ", CPU " + cpuName(target.cpu()) +
                             ", GPU class " + (gpu >= 0 ? std::to_string(gpu) : "unread"));
  result.status = Status::Fail;
  if (code == 10) {
    result.status = Status::Unavailable;
    result.reason = "the consent prompt was declined (exit 10)";
    return;
  }
  if (code != 0) {
    result.reason = "boost ended with exit code " + std::to_string(code);
    return;
  }
  if (target.cpu() != HIGH_PRIORITY_CLASS || (read && gpu != kGpuRealtime)) {
    result.reason = "boost answered 0, but the classes read back are not high / realtime";
    return;
  }
  if (const std::string problem = checkUnboost(context, target, read, result); !problem.empty()) {
    result.reason = problem;
    return;
  }
  result.status = Status::Pass;
  result.reason = "the elevated boost raised the CPU class to high and the GPU class to "
                  "realtime; unboost put both back";
}

} // namespace tirn::check
