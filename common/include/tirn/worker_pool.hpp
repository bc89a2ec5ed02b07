// A small fixed set of named worker threads with a bounded queue, for short
// blocking jobs (file reads, a bounded wait for room on a link) that must not
// hold the thread that asked for them.
//
// Threading: post() from any thread. The destructor refuses new jobs, lets
// the workers finish the jobs already queued, and joins them; it must not run
// on one of the pool's own workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tirn {

class WorkerPool {
public:
  // Starts `threads` workers named `name`; at most `capacity` jobs wait.
  WorkerPool(std::string name, std::size_t threads, std::size_t capacity);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Queues `job`; false (job dropped) when the queue is full or the pool is
  // ending. A job that throws is ended quietly: report from inside it.
  bool post(std::function<void()> job);

private:
  void work();

  const std::string mName;
  const std::size_t mCapacity;
  std::mutex mLock; // guards mJobs and mEnding
  std::condition_variable mWake;
  std::deque<std::function<void()>> mJobs;
  bool mEnding = false;
  std::vector<std::thread> mThreads; // started last, joined by the destructor
};

} // namespace tirn
