// "BatchNormalization": inference-time batch normalisation of a float blob
// with stored statistics, folded at load into one multiplier and one offset
// per channel, with an optional ReLU. Over a bottom fixed at build time the
// layer folds: its top is computed once, in Setup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class BNLayer : public SingleInputLayer {
 public:
  // Line: BatchNormalization name [k 0] [use_scale 0] [with_relu 0]
  // [mean_type mean_fl var_type var_fl gamma_type gamma_fl beta_type beta_fl
  // top_type top_fl] bottom top; epsilon = 10^k.
  BNLayer();
  ~BNLayer() override;

  Status ParseParam(const std::string& line) override;
  // Reads gamma and beta (with use_scale), then mean and variance, C raw
  // floats each, and folds them. 2 for arrays or a top that are not float,
  // 4 when the records do not fit in the weights.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  // y = x x multiplier + offset per channel; 2 for a bottom that is not
  // float.
  Status Forward() override;
  void CheckParam() override;

  float Epsilon() const { return epsilon_; }
  const Blob* Multiplier() const { return gamma_blob_.get(); }
  const Blob* Offset() const { return beta_blob_.get(); }

 private:
  std::unique_ptr<Blob> gamma_blob_, beta_blob_, var_blob_, mean_blob_;
  std::int32_t exponent_ = 0;
  float epsilon_ = 1.0f;
  std::int32_t use_scale_ = 0;
  std::int32_t with_relu_ = 0;
  std::int32_t mean_type_ = 0, mean_fl_ = 0, var_type_ = 0, var_fl_ = 0;
  std::int32_t gamma_type_ = 0, gamma_fl_ = 0, beta_type_ = 0, beta_fl_ = 0;
};

}  // namespace ferrolin
