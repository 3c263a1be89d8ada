// "NegativeLoss": the squared error between prediction and label, with
// errors below the label scaled down by a factor (0.01 unless the line says
// otherwise), summed, averaged or kept per element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/layers/loss_layer.h"

namespace ferrolin {

class NegativeLossLayer : public LossLayer {
 public:
  // Line: NegativeLoss name [reduction] [negative-scale] [bottom] [top].
  Status ParseParam(const std::string& line) override;
  // 2 on a non-float bottom; keeps the prediction while training.
  Status Forward() override;
  // The gradient scaled by the incoming one (its first value when reduced);
  // 4 without an incoming gradient.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;

  std::int32_t Reduction() const { return reduction_; }
  float NegativeScale() const { return negative_scale_; }

 protected:
  bool Reduced() const override { return reduction_ != kReduceNone; }

 private:
  std::int32_t reduction_ = kReduceMean;
  float negative_scale_ = 0.01f;
};

}  // namespace ferrolin
