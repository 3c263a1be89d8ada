// "Space2Depth": the inverse of "Depth2Space": every b x b block of pixels
// becomes one pixel of b b times the channels, in depth-column-row order.
// Rows and columns past the last whole block are dropped. Rows are copied
// on the network's worker pool.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/core/parallel_loop.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

// Copies output rows [start, end) counted over every image of the batch:
// each takes its b input rows, so the rows of one output row stay in one
// stripe.
template <typename T>
class Space2DepthThreadBody : public ThreadLoopBody {
 public:
  Space2DepthThreadBody(const T* in, T* out, std::int32_t block, std::int32_t in_width,
                        std::int32_t out_height, std::int32_t out_width, std::int32_t in_channels,
                        std::int32_t out_channels, std::int32_t in_height);
  void operator()(const Range& range) const override;

 private:
  T* out_;
  const T* in_;
  std::int32_t in_width_, out_width_, out_height_, in_channels_, out_channels_, block_;
  std::int32_t in_height_;
};

class Space2DepthLayer : public SingleInputLayer {
 public:
  Space2DepthLayer() = default;

  // Line: Space2Depth name b bottom top.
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
