// Parallel loops over index ranges: a layer hands a body and a range to its
// network, which splits the range into stripes and runs them on its worker
// pool and the calling thread, returning when every index is done. Without a
// network, or with fewer than two threads, the body runs inline.
#pragma once

#include <cstdint>

namespace ferrolin {

class Net;

// A half-open range [start, end) of indices.
struct Range {
  Range() = default;
  Range(std::int32_t s, std::int32_t e) : start(s), end(e) {}
  std::int32_t size() const { return end - start; }
  bool empty() const { return start == end; }
  std::int32_t start = 0;
  std::int32_t end = 0;
};

// The work of a parallel loop: called with disjoint sub-ranges, possibly from
// several threads at once.
class ThreadLoopBody {
 public:
  virtual ~ThreadLoopBody() = default;
  virtual void operator()(const Range& range) const = 0;
};

struct ParallelLoopContext {
  const ThreadLoopBody* body;
  Range whole_range;
  std::int32_t stripes;
};

// Runs the real body over the indices of a range of stripes.
class ParallelLoopBodyWrapper : public ThreadLoopBody {
 public:
  explicit ParallelLoopBodyWrapper(const ParallelLoopContext* context) : context_(context) {}
  void operator()(const Range& stripes) const override;
  // The index range of stripes [s0, s1) of the whole range.
  static Range StripeIndices(const Range& whole, std::int32_t n, const Range& stripes);

 private:
  const ParallelLoopContext* context_;
};

// Splits range into at most `stripes` stripes (0 or less: one per index).
void parallel_for(Net* net, const ThreadLoopBody& body, const Range& range, std::int32_t stripes);
// parallel_for with one stripe per index.
void parallel_for_default(Net* net, const ThreadLoopBody& body, const Range& range);

}  // namespace ferrolin
