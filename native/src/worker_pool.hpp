#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of threads for blocking work, taken first in, first out, so long tasks never hold up
// the UI thread.
class WorkerPool {
 public:
  struct Job {
    // Answers for its own faults: nothing may escape it.
    std::function<void()> run;
    // Called instead of run for a job still queued when the pool is dropped.
    std::function<void()> cancel;
  };

  explicit WorkerPool(std::size_t threads);
  // Cancels what is still queued and waits for the running jobs to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Job job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
