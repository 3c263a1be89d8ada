// "BinaryCrossEntropy": the cross-entropy of probability predictions in
// [0, 1] against targets, per element, with a small epsilon inside the
// logarithms so that predictions of exactly 0 or 1 stay finite.
#pragma once

#include <string>
#include <vector>

#include "ferrolin/layers/loss_layer.h"

namespace ferrolin {

class BinaryCrossEntropyLayer : public LossLayer {
 public:
  // Keeps the prediction on every call; 2 on a non-float bottom.
  Status Forward() override;
  // (x - y) / (x (1 - x) + eps); the incoming gradient is not read.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
};

}  // namespace ferrolin
