/*
 * Selects trainable nodes by name, with one shared name admitting all gradient accumulators, and
 * applies each gradient to its weight in place.
 */
#include "ferrolin/core/optimizer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/node.h"

namespace ferrolin {

bool Optimizer::IsTrainable(Node* node) const {
  if (node == nullptr) return false;
  const std::string name = node->Name();
  if (name == "grad_acc_node_name") return true;
  return trainable_.count(name) != 0;
}

Status SGDOptimizer::Update(const std::vector<Blob*>& weights) {
  for (Blob* w : weights) {
    if (w == nullptr) continue;
    Blob* g = w->GetGrad();
    // A weight without an allocated gradient keeps its value and does not fail the update.
    if (g == nullptr || !g->IsAllocated()) continue;
    const Status status = w->Axpy(*g, w, -learning_rate_);
    if (status != kOk) return status;
  }
  return kOk;
}

}  // namespace ferrolin
