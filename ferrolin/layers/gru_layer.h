// "GRU": a gated recurrent unit over the time axis of its bottom (n
// sequences of h steps of c features), in one direction or both; the top
// holds each step's hidden vectors, forward direction first. A
// one-direction layer carries its state from one Forward to the next until
// ResetState; a bidirectional one starts from zero every time. Float only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/single_input_layer.h"
#include "ferrolin/op/recurrent_kernels.h"

namespace ferrolin {

// The activation words of the recurrent layers.
enum RecurrentActivation : std::int32_t { kTanh = 1, kRelu = 2, kSigmoid = 3, kHardSigmoid = 4 };

// "tanh" and "relu" set the candidate activation and its function; any
// other word changes nothing.
void ReadCandidateActivation(const std::string& word, std::int32_t* activation,
                             VecActivation* func);

class GruLayer : public SingleInputLayer {
 public:
  GruLayer() = default;

  // Line: GRU name H hidden_bias bias act gate i1 .. i8 bottom top [bidir];
  // the third and fourth of the eight integers are the top's type and
  // fraction length. A missing integer is 0.
  Status ParseParam(const std::string& line) override;
  // Reads the raw records of each direction: 3 for a missing bottom, 2 for
  // non-float data, 4 (with CheckParam's text) for a hidden size below 1, a
  // bottom width other than 1 or a bad activation word, or records that do
  // not fit in the buffer.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  // Sizes the top, the states and the work buffers for the current N and T.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  void ResetState() override;
  void CheckParam() override;

  const std::vector<float>& State(size_t direction) const { return state_[direction]; }

 private:
  bool ParamsOk(bool report);

  std::int32_t input_size_ = 0;
  std::int32_t hidden_size_ = 0;
  std::int32_t activation_ = 0;
  VecActivation activation_func_ = nullptr;
  std::int32_t hidden_activation_ = 0;
  bool use_bias_ = false;
  bool use_hidden_bias_ = false;
  std::array<std::unique_ptr<Blob>, 2> gate_kernel_, candidate_kernel_, gate_bias_,
      candidate_bias_, hidden_bias_;
  std::array<std::vector<float>, 2> state_;
  std::vector<float> concat_, rz_, r_, z_, n_, trn_in_, trn_out_;
  std::array<std::int32_t, 8> fields_{};
  std::int32_t num_directions_ = 1;
  bool bidirectional_ = false;
  std::int32_t state_rows_ = 0;
};

}  // namespace ferrolin
