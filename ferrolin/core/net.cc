#include "ferrolin/core/net.h"

namespace ferrolin {

Net::~Net() {
  // The workers stop before anything they might touch goes away.
  thread_pool_.reset();
}

void Net::SetNumThreads(std::int32_t n) {
  if (pool_created_ || n < 2 || n == num_threads_) return;
  pool_created_ = 1;
  num_threads_ = n;
  thread_pool_ = std::make_unique<ThreadPool>();
  thread_pool_->SetNumThreads(n);
}

}  // namespace ferrolin
