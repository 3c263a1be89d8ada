// Mode 0 of the convolution operator: any kernel, stride, dilation, padding
// and group count over float tensors, without an im2col copy. An
// indirection buffer holds, per tile of 6 output pixels and per tap, the
// address the tap reads (a zero buffer in the padding); a micro-kernel
// multiplies each tile by weights packed once into blocks of 8 channels.
#pragma once

#include <cstdint>

#include "ferrolin/core/blob.h"
#include "ferrolin/op/conv2d/conv2d.h"
#include "ferrolin/op/conv2d/indirect_kernels.h"

namespace ferrolin {

class Conv2DIndirectFloat : public Conv2D {
 public:
  Conv2DIndirectFloat(const Conv2DParam& param, const ConvLayerDesc& desc);
  ~Conv2DIndirectFloat() override;
  Status LoadWeights(WeightView cursor, MemStore& store) override;
  Status Run() override;

  virtual void SetupMicroKernel() = 0;
  // Runs the tiles of every image: full tiles on the pool, the last partial
  // tile of each image on the calling thread.
  void forward_indirect_conv2d_float();
  // The per-tile step: every group and block of one tile of one image.
  void RunTile(std::int32_t image, std::int64_t tile) const;

  // Whether the last run rebuilt the indirection buffer (for tests).
  bool Rebuilt() const { return rebuilt_; }

 protected:
  std::int32_t tile_rows_ = 6;
  std::int32_t tile_cols_ = 8;
  IndirectKernel micro_kernel_ = nullptr;

 private:
  Status EnsureIndirection();

  const float** indirection_ = nullptr;
  float* zero_ = nullptr;
  // What the indirection buffer was built for.
  const void* cached_input_ = nullptr;
  std::int32_t cached_n_ = 0, cached_h_ = 0, cached_w_ = 0, cached_c_ = 0;
  std::int32_t cached_out_h_ = 0, cached_out_w_ = 0;
  std::int32_t relu_ = 0;
  bool rebuilt_ = false;
};

class Conv2DIndirectFloatModeX86 : public Conv2DIndirectFloat {
 public:
  using Conv2DIndirectFloat::Conv2DIndirectFloat;
  Status LoadWeights(WeightView cursor, MemStore& store) override;
  Status LoadBias(WeightView cursor, MemStore& store) override;
  Status Run() override;
  void SetupMicroKernel() override;
};

}  // namespace ferrolin
