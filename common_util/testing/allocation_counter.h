// Counts heap allocations made by the current thread while a counter lives,
// so tests can show that an audio path allocates nothing. The global
// allocation functions that feed it are replaced in allocation_counter_hooks.h,
// which exactly one source file of each test program includes.
#pragma once

#include <cstddef>

namespace kivo_test {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations on this thread since construction (or until stop()).
  std::size_t count() const;
  // Stops counting and answers the count.
  std::size_t stop();

 private:
  std::size_t start_;
  std::size_t stopped_at_;
  bool was_counting_;
  bool running_ = true;
};

}  // namespace kivo_test
