// "Depth2Space": moves blocks of b x b channel groups out to the pixels of a
// b times higher and wider image, in depth-column-row order (channel
// (ry b + rx) C + k of a pixel becomes channel k of the pixel at offset
// (ry, rx) in its block). Rows are copied on the network's worker pool.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/core/parallel_loop.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

// Copies output rows [start, end) counted over every image of the batch.
template <typename T>
class Depth2SpaceThreadBody : public ThreadLoopBody {
 public:
  Depth2SpaceThreadBody(const T* in, T* out, std::int32_t block, std::int32_t in_width,
                        std::int32_t out_height, std::int32_t out_width, std::int32_t in_channels,
                        std::int32_t out_channels);
  void operator()(const Range& range) const override;

 private:
  T* out_;
  const T* in_;
  std::int32_t in_width_, out_width_, out_height_, in_channels_, out_channels_, block_;
};

class Depth2SpaceLayer : public SingleInputLayer {
 public:
  Depth2SpaceLayer() = default;

  // Line: Depth2Space name b bottom top.
  Status ParseParam(const std::string& line) override;
  // 2 for a block size below 1, 4 for a top beyond a blob's size.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type copies nothing.
  Status Forward() override;
  void CheckParam() override {}

 private:
  std::int32_t block_ = 0;
};

}  // namespace ferrolin
