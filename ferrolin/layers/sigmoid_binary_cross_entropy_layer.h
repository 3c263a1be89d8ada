// "SigmoidBinaryCrossEntropy": the binary cross-entropy of logits against
// targets, per element, in the form that never overflows:
// max(v, 0) - v y + ln(1 + e^-|v|).
#pragma once

#include <string>
#include <vector>

#include "ferrolin/layers/loss_layer.h"

namespace ferrolin {

class SigmoidBinaryCrossEntropyLayer : public LossLayer {
 public:
  // Keeps the prediction on every call; 2 on a non-float bottom.
  Status Forward() override;
  // (sigmoid(v) - y) / N, N the batch count; the incoming gradient is not
  // read.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
};

}  // namespace ferrolin
