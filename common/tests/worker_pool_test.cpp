// The bounded worker pool: jobs run off the caller's thread, a full queue
// refuses at once, and the end finishes what was queued.
#include <tirn/worker_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

TEST(WorkerPool, RunsJobsOnItsOwnThreads) {
  tirn::WorkerPool pool("test-pool", 2, 4);
  std::promise<std::thread::id> ran;
  auto future = ran.get_future();
  ASSERT_TRUE(pool.post([&] { ran.set_value(std::this_thread::get_id()); }));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(WorkerPool, AFullQueueRefusesAndTheEndFinishesWhatWasQueued) {
  std::atomic<int> done{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  {
    tirn::WorkerPool pool("test-pool", 1, 2);
    std::promise<void> started;
    // The one worker holds the first job until the gate opens...
    ASSERT_TRUE(pool.post([&] {
      started.set_value();
      gate.wait();
      ++done;
    }));
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // ...so two more wait, and a third finds the queue full.
    EXPECT_TRUE(pool.post([&] { ++done; }));
    EXPECT_TRUE(pool.post([&] { ++done; }));
    EXPECT_FALSE(pool.post([&] { ++done; }));
    release.set_value();
  }
  EXPECT_EQ(done.load(), 3);
}

} // namespace
