// "Relu": negative values become 0 and, on float data, values above a
// non-zero max_ become max_. The top keeps the bottom's type and fraction
// length; by default it works in place, and it folds a bottom filled at
// build time.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class ReluLayer : public SingleInputLayer {
 public:
  ReluLayer();

  // Line: Relu name bottom top [max 0] [in_place 1].
  Status ParseParam(const std::string& line) override;
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing and answers 0.
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  std::int32_t InPlace() override { return in_place_; }
  void CheckParam() override;

  std::int32_t Max() const { return max_; }

 private:
  std::int32_t in_place_ = 1;
  std::int32_t max_ = 0;
};

}  // namespace ferrolin
