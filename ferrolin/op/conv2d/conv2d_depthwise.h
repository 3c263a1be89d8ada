// Mode 6 of the convolution operator: each channel convolved with its own
// filter (group = channelIn = channelOut). The general loop takes any
// kernel, stride, dilation and padding; on x86 the row kernels compute the
// same bits vectorised across channels, their rows split over the net's
// pool. Every image of a batch is computed.
#pragma once

#include <cstdint>

#include "ferrolin/op/conv2d/conv2d.h"

namespace ferrolin {

// Float weights, held (1, kernelH, kernelW, C), and the general loop.
class Conv2DDepthwiseFloatC : public Conv2D {
 public:
  using Conv2D::Conv2D;
  Status LoadWeights(WeightView cursor, MemStore& store) override;
  Status Run() override;

 protected:
  void GeneralLoop(std::int32_t image);
};

// Adds 8- and 16-bit stored weights: integer-valued floats, the bias aligned
// to the accumulator, the output rescaled after the ReLU.
class Conv2DDepthwiseFloatModeC : public Conv2DDepthwiseFloatC {
 public:
  using Conv2DDepthwiseFloatC::Conv2DDepthwiseFloatC;
  Status LoadBias(WeightView cursor, MemStore& store) override;
  Status Run() override;
};

class Conv2DDepthwiseFloatModeX86 : public Conv2DDepthwiseFloatModeC {
 public:
  enum class Path { kGeneral, kSseRows, kAvxRows, kAvx512Rows };

  using Conv2DDepthwiseFloatModeC::Conv2DDepthwiseFloatModeC;
  Status LoadWeights(WeightView cursor, MemStore& store) override;
  Status LoadBias(WeightView cursor, MemStore& store) override;
  Status Run() override;
  // The path runs take: the row kernels on x86 (AVX-512 when the CPU check
  // allows, the channels are a multiple of 16 and input and output start
  // on 64 bytes; else AVX when allowed), else the general loop.
  Path ChoosePath() const;

 private:
  Status RunRows(Path path);
};

}  // namespace ferrolin
