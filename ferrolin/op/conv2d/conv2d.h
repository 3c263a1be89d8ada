// The convolution operator family: one operator per convolution layer,
// owning its weights, bias and output blob and computing the output in
// float by one of the modes (GEMM, im2col, and later indirect and
// depthwise). This header holds the two records every mode shares and the
// base that binds the input, loads the bias, counts the weight bytes and
// shapes the output.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/status.h"

namespace ferrolin {

class Blob;
class Net;

// The shape of one convolution, as a description line declares it.
struct Conv2DParam {
  std::int32_t kernelH = 3;
  std::int32_t kernelW = 3;
  std::int32_t strideH = 1;
  std::int32_t strideW = 1;
  std::int32_t padRight = 1;
  std::int32_t padLeft = 1;
  std::int32_t padBottom = 1;
  std::int32_t padTop = 1;
  std::int32_t dilationH = 1;
  std::int32_t dilationW = 1;
  std::int32_t channelIn = 0;
  std::int32_t channelOut = 0;
  std::int32_t hasBias = 1;
  std::int32_t relu = 0;
  std::int32_t group = 1;
  std::int32_t inputH = 0;
  std::int32_t inputW = 0;
};

// Names, types and fraction lengths of one convolution.
struct ConvLayerDesc {
  std::string layerName;
  std::string bottomName;
  std::string topName;
  std::int32_t weightType = 4;
  std::int32_t storedWeightType = 4;
  std::int32_t biasType = 4;
  std::int32_t inputType = 4;
  std::int32_t outputType = 4;
  std::int32_t inputFl = 0;
  std::int32_t outputFl = 0;
  std::int32_t biasFl = 0;
  std::int32_t weightFl = 0;
};

// (in + pads - dilated kernel) / stride + 1, or 0 when that is not positive
// or the stride, dilation or kernel is not positive.
std::int32_t ConvOutputSize(std::int32_t in, std::int32_t pad_a, std::int32_t pad_b,
                            std::int32_t kernel, std::int32_t dilation, std::int32_t stride);

// The output of integer-stored weights back at the output's fraction
// length: x becomes (x + 2^(s+1)) * 2^s for s < 0 (an offset below one
// output step) and x * 2^s otherwise.
void RescaleIntegerOutput(float* data, std::int64_t count, std::int32_t shift);

// Integer bias value v at fraction length bias_fl moved to acc_fl.
float AlignBias(std::int64_t v, std::int32_t acc_fl, std::int32_t bias_fl);

class Conv2D {
 public:
  Conv2D(const Conv2DParam& param, const ConvLayerDesc& desc);
  virtual ~Conv2D();
  Conv2D(const Conv2D&) = delete;
  Conv2D& operator=(const Conv2D&) = delete;

  // Binds the input, obtains (or shares) the weight and bias blobs and
  // writes the bytes read to *consumed.
  virtual Status Init(WeightView cursor, std::int64_t* consumed, const StoreHolder& store);
  // Shapes the output from the input's current shape and registers it.
  virtual Status Setup(const StoreHolder& store);
  virtual Status Run();
  Blob* Bottom() const { return m_bottom; }
  Blob* Top() const { return m_top; }
  void SetNet(Net* net) { net_ = net; }
  virtual Blob* Scratch() { return nullptr; }
  virtual Status LoadWeights(WeightView cursor, MemStore& store);
  virtual Status LoadBias(WeightView cursor, MemStore& store);

  const Conv2DParam& Param() const { return m_convParam; }
  const ConvLayerDesc& Desc() const { return desc_; }
  std::int32_t OutputShift() const { return outputShift; }
  Blob* Weight() const { return m_weight; }
  Blob* Bias() const { return m_bias; }

 protected:
  // Values in the weight record: kernel area x channelIn x channelOut / group.
  std::int64_t WeightRecordCount() const;
  // Input channels and output channels of one group.
  std::int32_t GroupIn() const { return m_convParam.channelIn / m_convParam.group; }
  std::int32_t GroupOut() const { return m_convParam.channelOut / m_convParam.group; }
  // The weight record as WeightRecordCount() floats in `values`: float
  // records as stored, 8- and 16-bit ones as their integer values.
  Status ReadWeights(WeightView cursor, MemStore& store, Blob* values) const;
  // Where the bias record starts, or an empty view with *status set.
  WeightView BiasRecord(WeightView cursor, MemStore& store, Status* status) const;
  // Reads the bias record as floats, aligned when the weights are integers.
  Status ReadBias(WeightView cursor, MemStore& store, bool align);
  // Output height and width for the bound input (0 when there is none).
  std::int32_t OutH() const;
  std::int32_t OutW() const;
  // Whether weights are stored as integers and the output needs a rescale.
  bool IntegerWeights() const { return desc_.weightType != desc_.storedWeightType; }

  Blob* m_bottom = nullptr;
  Blob* m_top;
  Blob* m_weight = nullptr;
  Blob* m_bias = nullptr;
  std::uint8_t shared_weights_ = 0;
  Conv2DParam m_convParam;
  ConvLayerDesc desc_;
  std::int32_t outputShift = 0;
  Net* net_ = nullptr;

 private:
  Status CheckParam() const;
  Status BindBottom(MemStore& store, bool* shared);
};

}  // namespace ferrolin
