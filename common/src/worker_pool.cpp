/*
 * A fixed set of named threads takes jobs from a queue bounded by mCapacity and guarded by mLock.
 * post adds a job and wakes one thread. Shutdown sets mEnding under the lock, wakes all threads
 * and joins them. Workers keep draining queued jobs after mEnding is set and exit only once the
 * queue is empty.
 */
#include <tirn/thread_name.hpp>
#include <tirn/worker_pool.hpp>

namespace tirn {

WorkerPool::WorkerPool(std::string name, std::size_t threads, std::size_t capacity)
    : mName(std::move(name)), mCapacity(capacity) {
  // If starting a thread throws, the threads already started are told to end and are joined before
  // rethrowing. Destroying a joinable std::thread would terminate the process.
  try {
    for (std::size_t i = 0; i < threads; ++i)
      mThreads.emplace_back([this] { work(); });
  } catch (...) {
    {
      std::lock_guard lock(mLock);
      mEnding = true;
    }
    mWake.notify_all();
    for (auto &thread : mThreads)
      thread.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mLock);
    mEnding = true;
  }
  mWake.notify_all();
  for (auto &thread : mThreads)
    thread.join();
}

bool WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mLock);
    // A full queue or a pool that is shutting down refuses the job, and the caller sees false.
    if (mEnding || mJobs.size() >= mCapacity)
      return false;
    mJobs.push_back(std::move(job));
  }
  mWake.notify_one();
  return true;
}

void WorkerPool::work() {
  nameThisThread(mName.c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mLock);
      mWake.wait(lock, [this] { return mEnding || !mJobs.empty(); });
      if (mJobs.empty())
        return; // ending, and nothing left to finish
      job = std::move(mJobs.front());
      mJobs.pop_front();
    }
    try {
      // Exceptions from a job are swallowed, so one failing job does not end its worker thread.
      job();
    } catch (...) {
    }
  }
}

} // namespace tirn
