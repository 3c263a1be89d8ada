// "InstanceNorm": each channel normalised by its own mean and deviation over
// the H x W positions of the current input, then an optional scale and shift
// and an optional ReLU, on float, int16 or int8 data. By default it writes
// over its bottom. Fixed-point results saturate to the top's range.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class InstanceNormLayer : public SingleInputLayer {
 public:
  // Line: InstanceNorm name [k 0] [use_scale 0] [with_relu 0] [gamma_type
  // gamma_fl beta_type beta_fl top_type top_fl] bottom top [in_place 1];
  // epsilon = 10^k.
  InstanceNormLayer();
  ~InstanceNormLayer() override;

  Status ParseParam(const std::string& line) override;
  // With use_scale reads gamma and beta, Num x C raw floats each. 2 for
  // arrays that are not float or a top type other than the bottom's, 4
  // when the records do not fit in the weights.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  // Normalises the first batch item; a bottom type other than 1, 2 and 4
  // writes nothing.
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  std::int32_t InPlace() override { return in_place_; }
  void CheckParam() override;

  float Epsilon() const { return epsilon_; }

 private:
  template <typename T>
  void Normalize(std::int64_t offset);  // one batch item, starting at offset

  std::unique_ptr<Blob> gamma_blob_, beta_blob_;
  float epsilon_ = 1.0f;
  std::int32_t exponent_ = 0;
  std::int32_t use_scale_ = 0;
  std::int32_t with_relu_ = 0;
  std::int32_t gamma_type_ = 0, gamma_fl_ = 0, beta_type_ = 0, beta_fl_ = 0;
  std::int32_t in_place_ = 1;
  std::vector<float> mean_;
  std::vector<float> inv_;
  std::vector<float> offset_;
};

}  // namespace ferrolin
