// A cap on the memory one network may take. While a budget is installed on a
// thread, AlignedAlloc and the network's arena and scratch buffers count
// against it and fail, as if memory were exhausted, once it is spent; a
// description that declares huge tensors then fails instead of exhausting
// the process.
#pragma once

#include <cstdint>

namespace ferrolin {

struct MemoryBudget {
  // Bytes allowed in total; negative means no limit.
  std::int64_t limit = -1;
  std::int64_t used = 0;
};

// Installs a budget on the calling thread for the scope's lifetime (null
// installs none); the previous one comes back at the end.
class ScopedMemoryBudget {
 public:
  explicit ScopedMemoryBudget(MemoryBudget* budget);
  ~ScopedMemoryBudget();
  ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
  ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

 private:
  MemoryBudget* previous_;
};

// Charges n bytes to the thread's budget; false when it would be exceeded.
bool ChargeMemoryBudget(std::uint64_t n);

}  // namespace ferrolin
