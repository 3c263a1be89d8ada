// The matrix-product modes of the convolution operator: mode 3 (GEMM) for
// pointwise convolutions, whose NHWC input is already the left matrix, and
// mode 2 (im2col), which first lays every output pixel's window out as one
// row of a column matrix in the net's shared scratch. Both hold the weights
// as one row of RowLength values per output channel (packed into panels for
// the AVX kernels), compute grouped convolutions group by group and every
// image of a batch, and rescale the output of integer-stored weights.
#pragma once

#include <cstdint>

#include "ferrolin/core/blob.h"
#include "ferrolin/op/conv2d/conv2d.h"

namespace ferrolin {

class Conv2DGemmFloatC : public Conv2D {
 public:
  using Conv2D::Conv2D;
  // Values of one weight row: one group's kernel area x input channels.
  virtual std::int32_t RowLength() const;
};

// Weights and bias loaded portably: float records copied, 8- and 16-bit
// records widened to integer-valued floats with the bias aligned to the
// accumulator's fraction length.
class Conv2DGemmFloatModeC : public Conv2DGemmFloatC {
 public:
  using Conv2DGemmFloatC::Conv2DGemmFloatC;
  Status LoadWeights(WeightView cursor, MemStore& store) override;
  Status LoadBias(WeightView cursor, MemStore& store) override;
};

class Conv2DGemmFloatModeX86 : public Conv2DGemmFloatModeC {
 public:
  Conv2DGemmFloatModeX86(const Conv2DParam& param, const ConvLayerDesc& desc);
  ~Conv2DGemmFloatModeX86() override;
  Status LoadWeights(WeightView cursor, MemStore& store) override;
  Status LoadBias(WeightView cursor, MemStore& store) override;
  Status Setup(const StoreHolder& store) override;
  Status Run() override;
  Blob* Scratch() override { return UsesColumns() ? &columns_ : nullptr; }

  // Whether the weights went into panels for the AVX kernels.
  bool Packed() const { return packed_; }
  // The kernel's name, for tests and diagnostics.
  const char* KernelName() const { return kernel_name_; }

 protected:
  // Whether the input is gathered into the column buffer (always for
  // im2col; for GEMM only when the channels are split into groups).
  virtual bool UsesColumns() const { return m_convParam.group > 1; }

 private:
  void BuildColumns(const float* image, std::int32_t group, float* columns) const;

  GemmKernel kernel_;
  const char* kernel_name_ = "none";
  bool packed_ = false;
  // The column matrix (oh * ow rows of RowLength), then for grouped
  // convolutions one group's output rows; placed in the shared scratch.
  Blob columns_;
};

class Conv2DIm2ColFloatModeX86 : public Conv2DGemmFloatModeX86 {
 public:
  using Conv2DGemmFloatModeX86::Conv2DGemmFloatModeX86;
  // Rounded up to a multiple of 4 so the 4-wide kernels apply.
  std::int32_t RowLength() const override;

 protected:
  bool UsesColumns() const override { return true; }
};

}  // namespace ferrolin
