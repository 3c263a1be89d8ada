// Counts the heap allocations of the whole test program while an instance
// lives, so tests can show that an audio path allocates nothing. The counting
// operator new is replaced in realtime_allocation_test.cc, which is part of
// the effect layer's test program.
#pragma once

namespace kivotest {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Stops counting and answers the allocations since construction.
  long stop();
};

}  // namespace kivotest
