// "LSTM": a long short-term memory cell (gates i, f, g, o) over the time
// axis of its bottom, in one direction or both, with logistic or hard
// sigmoid gates. Each sequence of the batch carries its own state of 2H
// values (h, then c) from one Forward to the next, as the GRU does; the
// backward direction starts from zero, and a bidirectional layer clears the
// states at every Forward. Float only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/gru_layer.h"
#include "ferrolin/layers/single_input_layer.h"
#include "ferrolin/op/recurrent_kernels.h"

namespace ferrolin {

class LstmLayer : public SingleInputLayer {
 public:
  LstmLayer() = default;

  // Line: LSTM name H bias act gate bidir i1 .. i8 bottom top; the third and
  // fourth of the eight integers are the top's type and fraction length. A
  // missing integer is 0.
  Status ParseParam(const std::string& line) override;
  // As GruLayer::LoadWeights; "relu" is accepted and changes nothing.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  void ResetState() override;
  void CheckParam() override;

  // The states of the batch's sequences, 2H values each.
  const std::vector<float>& State() const { return state_; }

 private:
  bool ParamsOk(bool report);

  std::int32_t input_size_ = 0;
  std::int32_t hidden_size_ = 0;
  std::int32_t activation_ = 0;
  std::int32_t hidden_activation_ = 0;
  VecActivation hidden_activation_func_ = nullptr;
  bool use_bias_ = false;
  // Per direction: input weights, recurrent weights, bias.
  std::array<std::unique_ptr<Blob>, 2> weight_i_, weight_h_, bias_i_;
  std::vector<float> state_;
  // The batch size the states are kept for (a new one starts from zero).
  std::int32_t state_rows_ = 0;
  std::array<std::int32_t, 8> fields_{};
  bool bidirectional_ = false;
  std::vector<float> gates_;
};

}  // namespace ferrolin
