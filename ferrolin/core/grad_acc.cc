/*
 * An edge takes its node from GetGradAcc when the blob has role 1 and from the blob's owner
 * otherwise; the accumulator adds one gradient into its target and returns no edges to follow.
 */
#include "ferrolin/core/grad_acc.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

Edge::Edge(Blob* blob, Blob* gradient) : gradient_(gradient) {
  if (blob == nullptr) return;
  if (blob->Role() == 1) {
    node_ = blob->GetGradAcc();
    output_index_ = 0;
  } else {
    node_ = blob->Owner();
    output_index_ = blob->OutputIndex();
  }
}

GradAcc::GradAcc(Blob* target) : target_(target) {
  id_ = std::numeric_limits<std::int64_t>::max();
}

std::vector<Edge> GradAcc::Backward(const std::vector<Blob*>& grads, Status* status) {
  // This status stands unless both gradient and target exist.
  Status result = kSizeMismatch;
  if (!grads.empty() && grads[0] != nullptr && target_ != nullptr) {
    Blob* g = target_->GetGrad();
    result = g->Axpy(*grads[0], g, 1.0f);
  }
  if (status != nullptr) *status = result;
  return {};
}

}  // namespace ferrolin
