// The transposed 2-D convolution ("ConvTranspose2d"), the up-sampling
// layer: every input pixel times the weights gives a column of kernel-area x
// output-channel contributions, which are scattered into the output at the
// input position times the stride, less the pad, and summed; then the bias
// and an optional rectifier. Float only; the column matrix lives in the
// net's shared scratch.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

class ConvTranspose2dLayer : public Layer {
 public:
  // The column product's three ways.
  enum class Path { kAvx, kSse, kPlain };

  ConvTranspose2dLayer();
  ~ConvTranspose2dLayer() override;

  // "ConvTranspose2d name N group kh kw sh sw pad_h pad_w out_pad_h
  // out_pad_w bias relu weight-type weight-fl bias-type bias-fl top-type
  // top-fl bottom top".
  Status ParseParam(const std::string& line) override;
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void SetScratchData(void* data) override;
  void CheckParam() override;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  Path ColumnPath() const { return path_; }

 private:
  Status CheckShape() const;
  std::int32_t OutH() const;
  std::int32_t OutW() const;
  void ColumnProduct(const float* image, float* columns) const;

  std::string bottom_blob_name_;
  std::string top_blob_name_;
  Blob* bottom_blob_ = nullptr;
  Blob* top_blob_;
  Blob* columns_blob_;
  Blob* weight_blob_ = nullptr;
  Blob* bias_blob_ = nullptr;
  std::int32_t num_output_ = 0;
  std::int32_t channel_in_ = 0;
  std::int32_t group_ = 1;
  std::int32_t kernel_h_ = 0, kernel_w_ = 0;
  std::int32_t stride_h_ = 1, stride_w_ = 1;
  std::int32_t pad_h_ = 0, pad_w_ = 0;
  std::int32_t out_pad_h_ = 0, out_pad_w_ = 0;
  std::uint8_t bias_term_ = 0;
  std::uint8_t relu_ = 0;
  std::int32_t bottom_fl_ = 0;
  std::int32_t top_fl_ = 0;
  std::int32_t weight_fl_ = 0;
  std::int32_t bias_fl_ = 0;
  std::int32_t weight_type_ = 4;
  std::int32_t bias_type_ = 4;
  std::int32_t bottom_type_ = 4;
  std::int32_t top_type_ = 4;
  std::int32_t stored_weight_type_ = 0;
  std::int32_t declared_top_type_ = 0;
  std::int32_t stored_bias_type_ = 0;
  Blob* zero_bias_blob_ = nullptr;
  Path path_ = Path::kPlain;
  GemmKernel kernel_;
};

}  // namespace ferrolin
