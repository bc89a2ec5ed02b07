// The Linux build of tirn-viewer-boost against real processes: the exit code
// and the nice values of the target's threads.
#include <tirn/testing/child_process.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

using tirn::testing::ChildProcess;
using tirn::testing::ExitStatus;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;

ExitStatus runBoost(const std::vector<std::string> &args) {
  std::vector<std::string> argv{TIRN_VIEWER_BOOST_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return tirn::testing::run({argv}, kRunLimit).status;
}

// getpriority can return -1 as a real nice value, so errno is cleared first and checked after;
// 1000 lies outside -20 to 19, so a failed read never equals an expected value.
int niceOf(pid_t tid) {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? value : 1000;
}

// A sleeping child that the test ends itself.
struct Sleeper {
  ChildProcess process{{"sleep", "60"}};
  // Members are built in declaration order, so the child is already running when its id is read
  // here.
  pid_t pid = static_cast<pid_t>(process.pid());
};

TEST(ViewerBoostLinux, UsageErrorsGiveFive) {
  const std::string live = std::to_string(getpid());
  const std::vector<std::vector<std::string>> cases = {
      {}, {"boost"}, {"boost", "abc"}, {"Boost", live}, {"unboost", "0"}, {"restore", live},
  };
  for (const auto &args : cases)
    EXPECT_EQ(runBoost(args), ExitStatus::exited(5)) << testing::PrintToString(args);
}

TEST(ViewerBoostLinux, ExitedProcessGivesTwo) {
  // A zombie still has its /proc entry but is no process to boost.
  ChildProcess ended({"true"});
  const pid_t zombie = static_cast<pid_t>(ended.pid());
  siginfo_t info{};
  // WNOWAIT reports the exit but leaves the child unreaped, so its /proc entry stays with state Z
  // and the program must still answer 2.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(runBoost({"boost", std::to_string(zombie)}), ExitStatus::exited(2));
  EXPECT_EQ(runBoost({"unboost", std::to_string(zombie)}), ExitStatus::exited(2));

  // Reaped: the id names nothing any more.
  ASSERT_EQ(ended.wait(kRunLimit), ExitStatus::exited(0));
  // After the reap the /proc directory is gone and the open itself fails.
  EXPECT_EQ(runBoost({"boost", std::to_string(zombie)}), ExitStatus::exited(2));
  EXPECT_EQ(runBoost({"unboost", std::to_string(zombie)}), ExitStatus::exited(2));
}

TEST(ViewerBoostLinux, BoostWithoutGpuClassesLeavesTheCpuAlone) {
  Sleeper child;
  // Nice 7 must survive: without GPU classes a boost leaves the CPU class alone, and
  // boost-elevated answers 4 as well instead of asking for rights.
  ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid), 7), 0);
  EXPECT_EQ(runBoost({"boost", std::to_string(child.pid)}), ExitStatus::exited(4));
  EXPECT_EQ(niceOf(child.pid), 7);
  EXPECT_EQ(runBoost({"boost-elevated", std::to_string(child.pid)}), ExitStatus::exited(4));
  EXPECT_EQ(niceOf(child.pid), 7);
}

TEST(ViewerBoostLinux, UnboostResetsEveryThreadAndAnswersFour) {
  // Taking 5 and 6 back to 0, and setting the child to -5, both go below a nice value already
  // held, which needs root.
  if (geteuid() != 0)
    GTEST_SKIP() << "lowering a nice value needs root";
  // Two extra threads of this very process, each with its own nice value.
  std::atomic<int> ready{0};
  std::atomic<bool> done{false};
  std::vector<pid_t> tids(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // The kernel thread id is what the program finds under /proc/<pid>/task.
      tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
      setpriority(PRIO_PROCESS, static_cast<id_t>(tids[i]), 5 + i);
      ready.fetch_add(1);
      for (int wait = 0; wait < 3000 && !done.load(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  for (int wait = 0; wait < 3000 && ready.load() < 2; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ready.load(), 2);
  // Confirms the per-thread setpriority took effect before the program runs.
  ASSERT_EQ(niceOf(tids[1]), 6);

  // The target is this test process itself; the answer is 4 because no GPU class exists, yet every
  // thread, the main one included, is reset.
  EXPECT_EQ(runBoost({"unboost", std::to_string(getpid())}), ExitStatus::exited(4));
  EXPECT_EQ(niceOf(tids[0]), 0);
  EXPECT_EQ(niceOf(tids[1]), 0);
  done = true;
  for (auto &t : threads)
    t.join();

  // And a separate process, from a raised priority.
  Sleeper child;
  ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid), -5), 0);
  EXPECT_EQ(runBoost({"unboost", std::to_string(child.pid)}), ExitStatus::exited(4));
  EXPECT_EQ(niceOf(child.pid), 0);
}

} // namespace
