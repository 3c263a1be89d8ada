// Counts heap allocations made by the current thread while a counter is
// alive, so tests can show that an audio-path operation allocates nothing.
// The global allocation functions that feed it are replaced in
// allocation_counter_test.cc, which is part of every music-DSP test program.
#pragma once

#include <cstddef>

namespace Quillmar {
namespace MusicDSP {
namespace Testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations on this thread since construction.
  std::size_t count() const;

 private:
  std::size_t start_;
  bool wasCounting_;
};

}  // namespace Testing
}  // namespace MusicDSP
}  // namespace Quillmar
