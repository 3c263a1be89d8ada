// The worker pool behind a network's parallel loops. Workers spin briefly
// before they sleep, so the many short loops of one forward pass do not each
// pay a sleep and a wake-up; the calling thread always takes part, and tasks
// are claimed by guided self-scheduling. One job runs at a time: a loop
// started while one runs (from inside a body, or from another thread) runs
// inline on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ferrolin/core/parallel_loop.h"

namespace ferrolin {

class ThreadPool;

// One parallel loop. The pool keeps a few of these and reuses them, so a
// loop allocates nothing: a job is taken again only once no worker holds it
// (a worker that wakes late may still look at a job its caller has left).
class ParallelJob {
 public:
  explicit ParallelJob(ThreadPool* pool) : pool_(pool) {}
  ParallelJob(ThreadPool* pool, const ThreadLoopBody* body, Range range, std::uint32_t hint)
      : pool_(pool) {
    Start(body, range, hint);
  }
  // Readies a job no one holds for a new loop.
  void Start(const ThreadLoopBody* body, Range range, std::uint32_t hint);
  // Claims chunks of the remaining tasks until none is left.
  void Execute();

 private:
  friend class ThreadPool;
  friend class WorkerThread;
  // A worker's hold ends; the release pairs with the pool's acquire before
  // the job is started again.
  void Release() { holders_.fetch_sub(1, std::memory_order_acq_rel); }

  ThreadPool* pool_;
  const ThreadLoopBody* body_ = nullptr;
  Range range_;
  std::uint32_t hint_ = 0;
  // Workers that were handed the job and have not let go of it yet.
  std::atomic<std::int32_t> holders_{0};
  // Each counter and the flag on its own cache line.
  alignas(64) std::atomic<std::int32_t> next_task_{0};
  alignas(64) std::atomic<std::int32_t> active_workers_{0};
  alignas(64) std::atomic<std::int32_t> completed_workers_{0};
  alignas(64) std::atomic<bool> completed_{false};
};

class WorkerThread {
 public:
  WorkerThread(ThreadPool* pool, std::int32_t id);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

 private:
  friend class ThreadPool;
  void Run();
  void Stop();

  [[maybe_unused]] ThreadPool* pool_;
  [[maybe_unused]] std::int32_t id_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> wake_{false};
  // The job handed to this worker and not yet taken (a hold of it).
  ParallelJob* job_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> active_{true};
};

class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // T becomes n; with n 1 and no loop running every worker stops at once.
  void SetNumThreads(std::int32_t n);
  std::int32_t NumThreads() const { return num_threads_.load(std::memory_order_relaxed); }
  // Runs body over range on the workers and the calling thread.
  void ParallelFor(const Range& range, const ThreadLoopBody& body, std::uint32_t hint);
  std::int32_t WorkerCount();

 private:
  friend class ParallelJob;
  friend class WorkerThread;
  // The dispatch mutex is held.
  void Resize(std::int32_t k);
  void ResizeLocked(std::int32_t k);
  // A job no worker holds; null only if every one is held (the dispatch
  // mutex is held).
  ParallelJob* FreeJob();

  std::atomic<std::int32_t> num_threads_{2};
  std::mutex dispatch_mutex_;
  std::mutex notify_mutex_;
  std::condition_variable completion_;
  // A worker holds at most two jobs (one handed, one running), so 2k + 1
  // jobs for k workers always leave one free. Made when the workers are;
  // declared before them so that they outlive every worker.
  std::vector<std::unique_ptr<ParallelJob>> jobs_;
  std::vector<std::shared_ptr<WorkerThread>> workers_;
  // The loop being run, if any.
  ParallelJob* job_ = nullptr;
  // Mirrors "a job is current" for the unlocked first test.
  std::atomic<bool> job_current_{false};
};

}  // namespace ferrolin
