// "LayerNorm": a float blob normalised over a set of axes (code bits: 1
// channel, 2 width, 4 height; codes 1, 2, 3, 4 and 7): every slice the set
// spans is brought to zero mean and unit deviation, then scaled and shifted
// by per-position gamma and beta. Epsilon, gamma and beta come from one
// weight record of 2K + 2 elements decoded by the store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

class LayerNorm : public Layer {
 public:
  // Line: LayerNorm name [norm_axes 2] [unused 0] [use_scale 1]
  // [gamma_type 4] [gamma_fl 0] [beta_type 4] [beta_fl 0] [top_type 0]
  // [top_fl 0] bottom top.
  LayerNorm();
  ~LayerNorm() override;

  Status ParseParam(const std::string& line) override;
  // 3 for a missing bottom; 2 for a top or scale arrays that are not float,
  // and for an axis code outside 1, 2, 3, 4, 7 without a scale; 4 for such
  // a code with a scale (no gamma shape exists for it) and for a record
  // that does not fit in the weights.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  // 2 for a top or a bottom that is not float or an unknown code; 4 when the
  // bottom no longer matches the gamma and beta read at load.
  Status Forward() override;
  std::int32_t OutputBytes() override { return top_blob_->ByteSize(); }
  void SetOutputData(void* data) override { top_blob_->SetDataPointer(data); }
  void CheckParam() override;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  float Epsilon() const { return epsilon_; }

 private:
  // Values K of gamma for the code over the current bottom, or -1.
  std::int64_t GammaCount() const;

  std::string bottom_blob_name_, top_blob_name_;
  Blob* bottom_blob_ = nullptr;
  Blob* top_blob_;
  std::unique_ptr<Blob> gamma_blob_, beta_blob_;
  float epsilon_ = 0.0f;
  std::int32_t top_type_ = 0, top_fl_ = 0;
  std::int32_t unused_ = 0;
  bool use_scale_ = true;
  std::int32_t gamma_type_ = 4, gamma_fl_ = 0, beta_type_ = 4, beta_fl_ = 0;
  std::int32_t norm_axes_ = 2;
};

}  // namespace ferrolin
