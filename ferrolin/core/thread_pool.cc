/*
 * Runs a loop body over a range on the worker threads and the calling thread together. ParallelFor
 * takes a free ParallelJob, hands it to each worker under that worker's mutex, then claims chunks
 * through the same Execute the workers run and waits for those that joined. Claims go through one
 * atomic counter, and the holder count decides when a job may be started again. The worker list
 * and the current job change under the dispatch mutex.
 */
#include "ferrolin/core/thread_pool.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ferrolin {
namespace {

void SpinHint() {
  for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
  }
}

// Spin hints in the first 16 and every odd round, a time-slice yield in the
// others.
void WaitStep(int i) {
  if (i < 16 || (i & 1) != 0) {
    SpinHint();
  } else {
    std::this_thread::yield();
  }
}

}  // namespace

// Relaxed stores are enough, because a worker gets the job pointer under its own mutex and so sees
// these writes. The holder count is not reset: it must already be zero.
void ParallelJob::Start(const ThreadLoopBody* body, Range range, std::uint32_t hint) {
  body_ = body;
  range_ = range;
  hint_ = hint;
  next_task_.store(0, std::memory_order_relaxed);
  active_workers_.store(0, std::memory_order_relaxed);
  completed_workers_.store(0, std::memory_order_relaxed);
  completed_.store(false, std::memory_order_relaxed);
}

void ParallelJob::Execute() {
  const std::int32_t size = range_.size();
  const std::uint32_t threads = static_cast<std::uint32_t>(pool_->NumThreads());
  // With 2 threads the spread is 8, so 80 tasks with a hint of 100 go out as chunks of 10, 8, 7
  // and so on, shrinking towards 1. A hint of 0 gives divisor 1, and the first claim takes
  // everything.
  const std::uint32_t spread = std::max(std::min(100u, 4 * threads), 2 * threads);
  const std::uint32_t divisor = std::max(1u, std::min(hint_, spread));
  while (true) {
    // This load only sizes the chunk and may be stale; the fetch_add decides who owns which tasks.
    // The counter may run past size, hence the clamp on stop.
    const std::int32_t claimed = next_task_.load(std::memory_order_relaxed);
    const std::int32_t chunk =
        std::max<std::int32_t>(1, (size - claimed) / static_cast<std::int32_t>(divisor));
    const std::int32_t id = next_task_.fetch_add(chunk, std::memory_order_acq_rel);
    if (id >= size) break;
    const std::int32_t stop = std::min(size, id + chunk);
    (*body_)(Range(range_.start + id, range_.start + stop));
  }
}

WorkerThread::WorkerThread(ThreadPool* pool, std::int32_t id) : pool_(pool), id_(id) {
  // Started in the body, not the initialiser list, because Run uses members declared after
  // thread_.
  thread_ = std::thread([this] { Run(); });
  started_ = true;
}

WorkerThread::~WorkerThread() {
  if (!stop_.load()) Stop();
  if (started_ && thread_.joinable()) thread_.join();
  // A job handed over but never taken still counts as held, so the hold is dropped after the join.
  if (job_ != nullptr) job_->Release();
}

void WorkerThread::Stop() {
  {
    // Both flags change under the mutex so that a worker between testing wake_ and waiting cannot
    // miss them. Joining is left to the destructor.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
    wake_.store(true);
  }
  cv_.notify_one();
}

void WorkerThread::Run() {
  bool may_spin = true;
  while (!stop_.load(std::memory_order_acquire)) {
    if (may_spin) {
      for (int i = 0; i < 2000 && !wake_.load(std::memory_order_acquire); ++i) WaitStep(i);
    }
    ParallelJob* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Tested again under the mutex, which also covers spurious wake-ups. active_ is false only
      // around the wait, so ParallelFor can skip the notify for a worker that is still spinning.
      while (!wake_.load()) {
        active_.store(false);
        cv_.wait(lock);
        active_.store(true);
      }
      // The hold moves from job_ to the local pointer; from here this function must release it
      // exactly once.
      job = job_;
      job_ = nullptr;
      wake_.store(false);
    }
    may_spin = true;
    // A worker that wakes after the last task was claimed skips the job, whose body may already be
    // gone with its caller.
    if (!stop_.load() && job != nullptr &&
        job->next_task_.load(std::memory_order_acquire) < job->range_.size()) {
      // Registered before the first claim, so whoever finds the tasks used up also sees this
      // worker counted as active.
      job->active_workers_.fetch_add(1, std::memory_order_acq_rel);
      job->Execute();
      const std::int32_t completed =
          job->completed_workers_.fetch_add(1, std::memory_order_acq_rel) + 1;
      const std::int32_t active = job->active_workers_.load(std::memory_order_acquire);
      if (completed == active) {
        // The last worker out tells the caller.
        const bool was_completed = job->completed_.exchange(true, std::memory_order_acq_rel);
        // Once released, the job may be started for another loop, so the pool is read first.
        // Clearing the pointer prevents a second release below.
        ThreadPool* pool = job->pool_;
        job->Release();
        job = nullptr;
        // Passing through the notify mutex closes the gap between the caller's last test of
        // completed_ and its wait; otherwise the notification could fall in between and be lost.
        if (!was_completed) {
          { std::lock_guard<std::mutex> lock(pool->notify_mutex_); }
          pool->completion_.notify_all();
        }
      }
    }
    if (job != nullptr) job->Release();
  }
}

ThreadPool::~ThreadPool() {
  ResizeLocked(0);
  job_ = nullptr;
}

void ThreadPool::SetNumThreads(std::int32_t n) {
  if (n == num_threads_.load()) return;
  num_threads_.store(n);
  // Other counts are only stored here; the next loop that is dispatched resizes the workers to
  // match.
  if (n == 1 && !job_current_.load()) ResizeLocked(0);
}

std::int32_t ThreadPool::WorkerCount() {
  std::lock_guard<std::mutex> lock(dispatch_mutex_);
  return static_cast<std::int32_t>(workers_.size());
}

// Takes the dispatch mutex itself, so it must not be called with that mutex held.
void ThreadPool::ResizeLocked(std::int32_t k) {
  std::lock_guard<std::mutex> lock(dispatch_mutex_);
  if (static_cast<size_t>(k) != workers_.size()) Resize(k);
}

void ThreadPool::Resize(std::int32_t k) {
  if (k < 0) k = 0;
  const size_t target = static_cast<size_t>(k);
  if (target == workers_.size()) return;
  if (target < workers_.size()) {
    // All are told to stop before any is joined, so they wind down side by side.
    for (size_t i = target; i < workers_.size(); ++i) workers_[i]->Stop();
    std::vector<std::shared_ptr<WorkerThread>> leaving(workers_.begin() + k, workers_.end());
    workers_.resize(target);
    leaving.clear();  // joins their threads
    return;
  }
  while (jobs_.size() < 2 * target + 1) jobs_.push_back(std::make_unique<ParallelJob>(this));
  for (size_t i = workers_.size(); i < target; ++i) {
    workers_.push_back(std::make_shared<WorkerThread>(this, static_cast<std::int32_t>(i)));
  }
}

ParallelJob* ThreadPool::FreeJob() {
  for (const auto& job : jobs_) {
    if (job->holders_.load(std::memory_order_acquire) == 0) return job.get();
  }
  return nullptr;
}

void ThreadPool::ParallelFor(const Range& range, const ThreadLoopBody& body, std::uint32_t hint) {
  const std::int32_t size = range.size();
  const std::int32_t threads = NumThreads();
  // Size 1 with hint 1 runs inline, while size 2 with hint 1 is dispatched. Hint 0 makes the
  // product 0, yet a range of 50 still goes to the pool. An empty range calls the body once,
  // inline.
  const bool tiny = static_cast<std::int64_t>(size) * hint < 2 && (size <= 1 || hint > 0);
  if (threads <= 1 || job_current_.load(std::memory_order_acquire) || tiny) {
    body(range);
    return;
  }
  ParallelJob* job = nullptr;
  {
    std::lock_guard<std::mutex> lock(dispatch_mutex_);
    // Two callers can both pass the unlocked test above; this one, under the mutex, lets one
    // through and the other runs inline.
    if (job_ == nullptr) {
      Resize(threads - 1);
      job = FreeJob();
    }
    if (job != nullptr) {
      job->Start(&body, range, hint);
      job_ = job;
      job_current_.store(true, std::memory_order_release);
      // Handing the job out under the dispatch mutex keeps the worker list
      // still while it is walked; the dispatch mutex comes before a worker's.
      for (const auto& worker : workers_) {
        bool was_active;
        {
          std::lock_guard<std::mutex> wlock(worker->mutex_);
          // A job handed earlier and never taken is let go here.
          if (worker->job_ != nullptr) worker->job_->Release();
          job->holders_.fetch_add(1, std::memory_order_relaxed);
          worker->job_ = job;
          worker->wake_.store(true);
          was_active = worker->active_.load();
        }
        if (!was_active) worker->cv_.notify_one();
      }
    }
  }
  if (job == nullptr) {
    body(range);
    return;
  }
  // On return every task is claimed, but workers may still be running theirs. No active worker
  // means there is nothing to wait for.
  job->Execute();
  if (job->completed_.load(std::memory_order_acquire) ||
      job->active_workers_.load(std::memory_order_acquire) == 0) {
    job->completed_.store(true, std::memory_order_release);
  } else {
    for (int i = 0; i < 10000 && !job->completed_.load(std::memory_order_acquire); ++i) {
      WaitStep(i);
    }
    if (!job->completed_.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(notify_mutex_);
      while (!job->completed_.load(std::memory_order_acquire)) completion_.wait(lock);
    }
  }
  std::lock_guard<std::mutex> lock(dispatch_mutex_);
  job_ = nullptr;
  job_current_.store(false, std::memory_order_release);
}

}  // namespace ferrolin
