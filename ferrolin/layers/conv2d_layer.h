// The layer behind every plain 2-D convolution line ("Conv2D",
// "Convolution", "ConvolutionV2", the two "DepthwiseSeparableConvolution"
// kinds, and an "InnerProduct" over a single vector that runs as a 1x1
// convolution). It reads its line, chooses the convolution operator by the
// shape and the processor, and hands weights, output shape and computation
// to it; the operator owns the weights and the output blob.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/op/conv2d/conv2d.h"

namespace ferrolin {

class Conv2DLayer : public Layer {
 public:
  Conv2DLayer() = default;
  ~Conv2DLayer() override;

  // "Conv2D name group cin cout kh kw sh sw dh dw pt pb pl pr bias relu T6
  // bottom top", T6 = weight type, weight fl, bias type, bias fl, top type,
  // top fl.
  Status ParseParam(const std::string& line) override;
  Status ParseConvolution(const std::string& line, const StoreHolder& store);
  Status ParseConvolutionV2(const std::string& line, const StoreHolder& store);
  Status ParseDepthwiseSeparableConvolution(const std::string& line, const StoreHolder& store);
  Status ParseDepthwiseSeparableConvolutionV2(const std::string& line, const StoreHolder& store);
  Status ParseInnerProduct(const std::string& line, const StoreHolder& store);

  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void SetScratchData(void* data) override;

  // Chooses the mode from the shape and the processor and creates the op.
  Status SelectOp();

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  std::int32_t Mode() const { return mode_; }
  const Conv2DParam& Param() const { return conv_param_; }
  Conv2D* Op() const { return op_.get(); }

  // The six type fields of a line: weight type and fl, bias type and fl,
  // top type and fl.
  struct Types {
    std::int32_t v[6] = {4, 0, 4, 0, 4, 0};
  };

 private:
  void SetTypes(const Types& t);
  // The line kinds differ only in their fields; this reads them all.
  enum class Kind { kConvolution, kConvolutionV2, kDepthwise, kDepthwiseV2, kInnerProduct };
  Status ParseKind(Kind kind, const char* word, const std::string& line,
                   const StoreHolder& store);

  std::shared_ptr<Conv2D> op_;
  Conv2DParam conv_param_;
  std::string conv_name_;
  std::string bottom_blob_name_;
  std::string top_blob_name_;
  std::int32_t compute_type_ = 4;
  std::int32_t weight_type_ = 4;
  std::int32_t bias_type_ = 4;
  std::int32_t bottom_type_ = 4;
  std::int32_t top_type_ = 4;
  std::int32_t bottom_fl_ = 0;
  std::int32_t top_fl_ = 0;
  std::int32_t bias_fl_ = 0;
  std::int32_t weight_fl_ = 0;
  std::int32_t mode_ = 0;
};

}  // namespace ferrolin
