// Linux layer: the target is opened through /proc, the CPU class is the nice
// value of every thread of the process, there is no GPU scheduling class and
// nothing is ever elevated.
#include "platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tirn::boost {
namespace {

// Windows' high class sits well above normal; a nice value of -10 gives the
// target about nine times a normal thread's share of the CPU.
constexpr int kNiceHigh = -10;
constexpr int kNiceNormal = 0;

class Fd {
public:
  explicit Fd(int fd = -1) : mFd(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (mFd >= 0)
      ::close(mFd);
  }
  int get() const { return mFd; }
  bool valid() const { return mFd >= 0; }

private:
  int mFd;
};

// A zombie keeps its /proc entry but has exited.
bool hasExited(int procDir) {
  Fd stat(::openat(procDir, "stat", O_RDONLY | O_CLOEXEC));
  if (!stat.valid())
    return true;
  char buffer[512];
  const ssize_t n = ::read(stat.get(), buffer, sizeof buffer - 1);
  if (n <= 0)
    return true;
  buffer[n] = '\0';
  // The state follows the command name, which is in parentheses and may
  // itself contain ") ".
  const std::string line(buffer);
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size())
    return true;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

class ProcTarget final : public TargetProcess {
public:
  explicit ProcTarget(int dirFd) : mDir(dirFd) {}

  void setCpuClass(CpuClass cpuClass) override {
    const int nice = cpuClass == CpuClass::High ? kNiceHigh : kNiceNormal;
    // The nice value belongs to each thread, so every task of the process
    // gets it.
    const int taskFd = ::openat(mDir.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFd < 0)
      return;
    DIR *tasks = ::fdopendir(taskFd);
    if (!tasks) {
      ::close(taskFd);
      return;
    }
    while (const dirent *entry = ::readdir(tasks)) {
      char *end = nullptr;
      const long tid = std::strtol(entry->d_name, &end, 10);
      if (tid > 0 && end && *end == '\0')
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
    ::closedir(tasks);
  }

  void setPowerThrottling(const PowerThrottling &) override {
    // No per-process power throttling here: skipped, as on systems without it.
  }

private:
  Fd mDir;
};

class LinuxBoostPlatform final : public BoostPlatform {
public:
  std::unique_ptr<TargetProcess> openProcess(uint32_t pid) override {
    const std::string path = "/proc/" + std::to_string(pid);
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || hasExited(dir.get()))
      return nullptr;
    const int fd = ::dup(dir.get());
    if (fd < 0)
      return nullptr;
    return std::make_unique<ProcTarget>(fd);
  }

  void enableIncreaseBasePriorityPrivilege() override {}

  std::unique_ptr<GpuScheduling> findGpuScheduling() override { return nullptr; }

  std::optional<std::filesystem::path> ownExecutablePath() override {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
      return std::nullopt;
    return self;
  }

  ElevatedRun runElevated(const std::filesystem::path &, const std::string &) override {
    // Never reached: without GPU classes no boost is refused for privilege.
    return {ElevatedRun::Outcome::LaunchFailed, 0};
  }
};

} // namespace

std::unique_ptr<BoostPlatform> makeBoostPlatform() {
  return std::make_unique<LinuxBoostPlatform>();
}

} // namespace tirn::boost
