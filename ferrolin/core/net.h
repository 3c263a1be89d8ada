// The network object behind the facade: it owns the layers of one network,
// its weight store, its graph records and its worker pool.
#pragma once

#include <cstdint>
#include <memory>

#include "ferrolin/core/thread_pool.h"

namespace ferrolin {

class Net {
 public:
  Net() = default;
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Creates the pool at the first call with two or more threads; later calls
  // change nothing.
  void SetNumThreads(std::int32_t n);
  std::int32_t NumThreads() const { return num_threads_; }
  ThreadPool* Pool() const { return thread_pool_.get(); }

 private:
  std::int32_t num_threads_ = 1;
  std::unique_ptr<ThreadPool> thread_pool_;
  std::uint8_t pool_created_ = 0;
};

}  // namespace ferrolin
