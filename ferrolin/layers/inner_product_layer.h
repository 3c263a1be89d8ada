// The fully connected layer: every sample of the bottom, flattened to
// h * w * c values, times a weight matrix, plus a bias, optionally
// rectified; always computed in float. It is the layer networks are trained
// through, so it also has a backward pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

class InnerProductLayer : public Layer {
 public:
  InnerProductLayer();
  ~InnerProductLayer() override;

  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  // Line: InnerProduct name N bias relu weight-type weight-fl bias-type
  // bias-fl top-type top-fl bottom top [kernel-name] [bias-name] [as-conv]
  // [reserved].
  Status ParseParam(const std::string& line) override;
  // Whether a single float vector bottom lets a 1x1 convolution take over.
  bool CanRunAsConv(const StoreHolder& store);
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void CheckParam() override;
  void SetWeightOffset(std::int32_t offset) override;

  // c = a' * b'^T, each blob viewed as Num rows of Count / Num values, a' and
  // b' the operands or (when asked) their transposes.
  static Status BlobMatMul(const Blob& a, bool transpose_a, const Blob& b, bool transpose_b,
                           Blob* c);
  std::string ToConvolutionLine() const;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  Blob* Weights() const { return weight_blob_; }
  Blob* Bias() const { return bias_blob_; }

 private:
  std::string WeightName() const;
  std::string BiasName() const;
  // The float input of the product: the bottom itself, or its scaled copy.
  const float* ProductInput(Status* status);
  // Copies the weights into the GEMM kernel's column panels.
  void PackWeights();

  // Batches of two or more rows with N a multiple of 4 run on the
  // convolution's AVX/FMA GEMM kernel over the net's pool, from a panel
  // copy of the weights (packed at set-up; again before every pass while an
  // optimizer may move them). Otherwise the plain product.
  bool use_gemm_ = false;
  Blob packed_weights_;

  Blob* weight_blob_ = nullptr;
  Blob* bias_blob_ = nullptr;
  Blob* bottom_blob_ = nullptr;
  Blob* converted_bottom_ = nullptr;
  Blob* top_blob_;
  std::int32_t num_output_ = 0;
  std::uint8_t bias_term_ = 0;
  std::uint8_t relu_ = 0;
  std::uint8_t run_as_conv_ = 1;
  std::uint8_t reserved_ = 0;
  std::int32_t weight_fl_ = 0;
  std::int32_t bias_fl_ = 0;
  // The bytes the weight and bias records occupy in the weight buffer.
  std::int64_t weight_record_bytes_stored_ = 0;
  std::int64_t bias_record_bytes_stored_ = 0;
  std::int32_t top_fl_ = 0;
  std::int32_t weight_type_ = 0;
  std::int32_t bias_type_ = 0;
  std::int32_t bottom_type_ = 0;
  std::int32_t top_type_ = 0;
  std::string top_blob_name_;
  std::string bottom_blob_name_;
  std::string kernel_name_;
  std::string bias_name_;
  std::int32_t stored_weight_type_ = 0;
  std::int32_t declared_top_type_ = 0;
  std::int32_t stored_bias_type_ = 0;
  Blob* weight_grad_ = nullptr;
  Blob* bias_grad_ = nullptr;
  Blob* bottom_diff_ = nullptr;
  Blob* saved_bottom_ = nullptr;
  Blob* saved_top_ = nullptr;
  Blob* masked_grad_ = nullptr;
};

}  // namespace ferrolin
