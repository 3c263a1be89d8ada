// "DilationSeparableConvolution": the per-channel stage of a separable
// convolution with a dilated window. Output channel k is input channel k
// filtered by its own kernel, whose taps are spaced by the dilation, plus a
// bias; integer-stored weights rescale the sum to the top's fraction
// length, and an optional rectifier follows. Computes in float with plain
// loops.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class DilationSeparableConvolutionLayer : public SingleInputLayer {
 public:
  DilationSeparableConvolutionLayer();
  ~DilationSeparableConvolutionLayer() override;

  // "DilationSeparableConvolution name num_kernel kh kw dh dw sh sw pad_h
  // pad_w bias relu weight_type weight_fl bias_type bias_fl top_type top_fl
  // bottom top"; an integer the line leaves out is 0.
  Status ParseParam(const std::string& line) override;
  // Binds the bottom and reads the weight and bias records. 3 without the
  // bottom; 2 for a stored type other than 1, 2 and 4, or an integer bias
  // beside float weights; 4 for a record that does not fit.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  // 4 when the bottom's channels differ from the kernels, or for a kernel,
  // stride or dilation below 1 or an output of no rows or columns.
  Status Setup(const StoreHolder& store) override;
  // 2 for a bottom that is not float.
  Status Forward() override;
  void CheckParam() override;

  std::int32_t ExtentH() const { return extent_h_; }
  std::int32_t ExtentW() const { return extent_w_; }
  const Blob& Bias() const { return *bias_blob_; }
  const Blob* Weights() const { return weight_blob_; }

 private:
  Blob* weight_blob_ = nullptr;
  Blob* bias_blob_;
  std::int32_t kernel_h_ = 0, kernel_w_ = 0;
  std::int32_t stride_h_ = 0, stride_w_ = 0;
  std::int32_t pad_h_ = 0, pad_w_ = 0;
  std::int32_t dilation_h_ = 0, dilation_w_ = 0;
  std::int32_t num_kernel_ = 0;
  std::int32_t channel_in_ = 0;
  std::uint8_t bias_term_ = 0;
  std::uint8_t relu_ = 0;
  std::int32_t bottom_fl_ = 0;
  std::int32_t weight_fl_ = 0;
  std::int32_t bias_fl_ = 0;
  std::int32_t weight_type_ = 4;
  std::int32_t bias_type_ = 4;
  std::int32_t bottom_type_ = 0;
  std::int32_t extent_h_ = 0, extent_w_ = 0;
  std::int32_t stored_weight_type_ = 0;
  std::int32_t declared_top_type_ = 0;
  std::int32_t stored_bias_type_ = 0;
};

}  // namespace ferrolin
