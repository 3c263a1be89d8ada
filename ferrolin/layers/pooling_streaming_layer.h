// "PoolingStreaming": pooling over a stream that arrives a few rows at a
// time (the bottom's height is time). The rows that later windows still
// need are kept from call to call, so the rows emitted over a sequence of
// calls are those of one "PoolingV2" over every row received, with `top pad`
// zero rows before the first. A call that completes no window raises the
// need-more-input flag. The top owns its buffer and is float.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/layers/pooling_kernels.h"
#include "ferrolin/layers/single_input_layer.h"
#include "ferrolin/layers/stream_history.h"

namespace ferrolin {

class PoolingStreamingLayer : public SingleInputLayer {
 public:
  PoolingStreamingLayer();

  // The "PoolingV2" line, every item read whether or not the line has it.
  Status ParseParam(const std::string& line) override;
  // Finds the bottom and starts the history. 2 for a bottom that is not
  // int8, int16 or float, or a kernel or stride below 1; 4 for a stride
  // above the kernel (rows would be skipped) or a negative pad.
  Status BindBottom(const StoreHolder& store);
  // 2 for a top type other than 4 (the kernels write floats).
  Status Setup(const StoreHolder& store) override;
  // A bottom of another width, batch or channel count starts the stream
  // again at that size.
  Status Forward() override;
  std::int32_t OutputBytes() override { return 0; }
  void SetOutputData(void*) override {}
  void CheckParam() override {}
  // Back to the top pad's zero rows, the flag cleared.
  void ResetState() override;

  std::int32_t OutputRows(std::int32_t h) const;
  std::int32_t OutputCols(std::int32_t w) const;
  std::int32_t HistoryRows() const { return history_.Held(); }
  const Blob& History() const { return history_.Rows(); }

 private:
  Status StartHistory(const Blob& b);

  std::string pool_kind_;
  std::unique_ptr<Blob> scratch_;
  std::int32_t kernel_h_ = 0, kernel_w_ = 0;
  std::int32_t stride_h_ = 0, stride_w_ = 0;
  std::int32_t pad_top_ = 0, pad_bottom_ = 0, pad_left_ = 0, pad_right_ = 0;
  std::int32_t out_h_ = 0, out_w_ = 0;
  std::int32_t bottom_type_ = 4;
  StreamHistory history_;
};

}  // namespace ferrolin
