// "SRU": a simple recurrent unit. One matrix product over all N T steps
// gives the candidate, the forget and reset gates and, optionally, a
// projected highway input; an element-wise recurrence per sequence then
// carries the cell state, which lasts from one Forward to the next until
// ResetState. Float only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/gru_layer.h"
#include "ferrolin/layers/single_input_layer.h"
#include "ferrolin/op/recurrent_kernels.h"

namespace ferrolin {

class SruLayer : public SingleInputLayer {
 public:
  SruLayer() = default;

  // Line: SRU name H bias projection act gate top_type top_fl bias_type
  // bias_fl bottom top; a missing integer is 0.
  Status ParseParam(const std::string& line) override;
  // 3 for a missing bottom; 2 for non-float data; 4 (with CheckParam's
  // text) for a hidden size below 1, a bottom width other than 1, a bad
  // activation word, an input size other than H without projection, or
  // records that do not fit.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  void ResetState() override;
  void CheckParam() override;

  const std::vector<float>& State() const { return state_; }

 private:
  bool ParamsOk(bool report);

  std::int32_t input_size_ = 0;
  std::int32_t hidden_size_ = 0;
  std::int32_t activation_ = 0;
  VecActivation activation_func_ = nullptr;
  std::int32_t hidden_activation_ = 0;
  bool use_bias_ = false;
  bool use_projection_ = false;
  std::unique_ptr<Blob> kernel_, bias_;
  std::vector<float> state_, tmp_, highway_;
  std::int32_t num_gates_ = 3;
  std::int32_t bias_type_ = 0, bias_fl_ = 0;
  std::int32_t state_rows_ = 0;
};

}  // namespace ferrolin
