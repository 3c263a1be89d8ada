/*
 * Supplies the per-element loss and its gradient to the loops of the loss base class.
 */
#include "ferrolin/layers/sigmoid_binary_cross_entropy_layer.h"

#include <cmath>

namespace ferrolin {

Status SigmoidBinaryCrossEntropyLayer::Forward() {
  return ForwardPerElement([](float v, float y) {
    // The exponent is never positive, so exp stays at or below 1. For v = 2 and y = 1 the first
    // term is 0 and the loss is ln(1 + e^-2), about 0.127.
    const float a = std::fabs(v);
    const float p = v > 0.0f ? 1.0f : 0.0f;
    return 0.0f - (v * (y - p) - std::log(1.0f + std::exp(-a)));
  });
}

std::vector<Edge> SigmoidBinaryCrossEntropyLayer::Backward(const std::vector<Blob*>& grads,
                                                           Status* status) {
  (void)grads;
  const std::int32_t items = bottom_copy_blob_->Num();
  // An empty batch gives factor 0 instead of a division by zero. With N = 4, a logit of 0 and
  // target 1 the gradient is (0.5 - 1) / 4 = -0.125.
  const float k = items > 0 ? 1.0f / static_cast<float>(items) : 0.0f;
  return BackwardPerElement(
      status, [k](float c, float y) { return (1.0f / (1.0f + std::exp(-c)) - y) * k; });
}

}  // namespace ferrolin
