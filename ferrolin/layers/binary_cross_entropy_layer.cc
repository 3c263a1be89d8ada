/*
 * Hands two per-element formulas to ForwardPerElement and BackwardPerElement; for prediction 0.5
 * and target 1 the loss is about 0.693 and the gradient about -2.
 */
#include "ferrolin/layers/binary_cross_entropy_layer.h"

#include <cmath>

namespace ferrolin {

Status BinaryCrossEntropyLayer::Forward() {
  return ForwardPerElement([](float x, float y) {
    return (-y) * std::log(x + kLossEpsilon) - (1.0f - y) * std::log(1.0f - x + kLossEpsilon);
  });
}

std::vector<Edge> BinaryCrossEntropyLayer::Backward(const std::vector<Blob*>& grads,
                                                    Status* status) {
  (void)grads;
  // For c of exactly 0 or 1, only the epsilon keeps the divisor above zero.
  return BackwardPerElement(
      status, [](float c, float y) { return (c - y) / (c * (1.0f - c) + kLossEpsilon); });
}

}  // namespace ferrolin
