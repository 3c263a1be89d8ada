/*
 * Cuts an index range into stripes of nearly equal length for the pool. The pool works on stripe
 * numbers, and the wrapper turns them back into indices for the real body. Loops with nothing to
 * split run the body directly on the calling thread.
 */
#include "ferrolin/core/parallel_loop.h"

#include <algorithm>

#include "ferrolin/core/net.h"
#include "ferrolin/core/thread_pool.h"

namespace ferrolin {

Range ParallelLoopBodyWrapper::StripeIndices(const Range& whole, std::int32_t n,
                                             const Range& stripes) {
  const std::int64_t len = whole.size();
  const std::int64_t half = n / 2;
  // Boundaries are rounded: 10 indices in 4 stripes start at 0, 3, 5 and 8. An end uses the same
  // formula as the next start, so stripes neither overlap nor leave gaps.
  const std::int32_t start =
      whole.start + static_cast<std::int32_t>((stripes.start * len + half) / n);
  const std::int32_t end =
      stripes.end >= n ? whole.end
                       : whole.start + static_cast<std::int32_t>((stripes.end * len + half) / n);
  return Range(start, end);
}

void ParallelLoopBodyWrapper::operator()(const Range& stripes) const {
  (*context_->body)(StripeIndices(context_->whole_range, context_->stripes, stripes));
}

void parallel_for(Net* net, const ThreadLoopBody& body, const Range& range,
                  std::int32_t stripes) {
  if (range.empty()) return;
  ThreadPool* pool = net != nullptr ? net->Pool() : nullptr;
  if (pool == nullptr || net->NumThreads() <= 1 || range.size() < 2) {
    body(range);
    return;
  }
  // The stripe count never exceeds the number of indices.
  ParallelLoopContext context{&body, range,
                              stripes <= 0 ? range.size() : std::min(stripes, range.size())};
  if (context.stripes == 1) {
    body(range);
    return;
  }
  // Wrapper and context live on this stack, so the pool must finish before this function returns.
  ParallelLoopBodyWrapper wrapper(&context);
  pool->ParallelFor(Range(0, context.stripes), wrapper,
                    static_cast<std::uint32_t>(context.stripes));
}

void parallel_for_default(Net* net, const ThreadLoopBody& body, const Range& range) {
  parallel_for(net, body, range, -1);
}

}  // namespace ferrolin
