// "Conv2DStreaming": a float 2-D convolution over a stream that arrives a
// few rows at a time (the bottom's height is time). The input rows later
// windows still need are kept from call to call, so the rows emitted over a
// sequence of calls are those of one convolution over every row received,
// with `ph_begin_` zero rows before the first and none after the last. A
// call that completes no window raises the need-more-input flag.
//
// One group gathers each output pixel's window into a row of a column
// buffer (rows padded to a multiple of 4) and multiplies it by the weights
// on the inner-product kernels; several groups run a direct loop. The top
// owns its buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/single_input_layer.h"
#include "ferrolin/layers/stream_history.h"

namespace ferrolin {

class Conv2dStreamingLayer : public SingleInputLayer {
 public:
  Conv2dStreamingLayer();
  ~Conv2dStreamingLayer() override;

  // "Conv2DStreaming name group cin cout kh kw sh sw dh dw ph_begin ph_end
  // pw_begin pw_end bias relu weight_type weight_fl bias_type bias_fl
  // top_type top_fl bottom top", every item read whether or not the line
  // has it.
  Status ParseParam(const std::string& line) override;
  // Binds the bottom, reads the weights and bias and starts the history.
  // 3 without the bottom; 2 for a bottom, weight, bias or top that is not
  // float; 4 for a shape no window can use (a kernel, stride, dilation or
  // group below 1, channels the groups do not divide, a negative pad, a
  // stride above the window) or a record that does not fit.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  // A bottom of another width or batch starts the stream again at that
  // size.
  Status Forward() override;
  std::int32_t OutputBytes() override { return 0; }
  void SetOutputData(void*) override {}
  void CheckParam() override;
  // Back to the `ph_begin_` zero rows, the flag cleared.
  void ResetState() override;

  std::int32_t OutputRows(std::int32_t h) const;
  std::int32_t OutputCols(std::int32_t w) const;
  std::int32_t BufferedRows() const { return history_.Held(); }
  std::int32_t RowLength() const { return row_length_; }

 private:
  Status CheckShape() const;
  Status StartHistory(const Blob& b);
  void BuildColumns(const Blob& b, float* columns) const;
  void GroupedConvolution(const float* rows, std::int32_t held_rows, float* out) const;

  std::unique_ptr<Blob> tmp_blob_;
  Blob* weight_blob_ = nullptr;
  Blob* bias_blob_ = nullptr;
  std::int32_t channel_out_ = 0;
  std::int32_t channel_in_ = 0;
  std::int32_t group_ = 0;
  std::int32_t kernel_h_ = 0, kernel_w_ = 0;
  std::int32_t stride_h_ = 0, stride_w_ = 0;
  std::int32_t ph_begin_ = 0, pw_begin_ = 0, ph_end_ = 0, pw_end_ = 0;
  std::int32_t dilation_h_ = 0, dilation_w_ = 0;
  std::int32_t out_h_ = 0, out_w_ = 0;
  std::uint8_t has_bias_ = 0;
  std::uint8_t relu_ = 0;
  std::int32_t bottom_fl_ = 0;
  std::int32_t weight_fl_ = 0;
  std::int32_t bias_fl_ = 0;
  std::int32_t weight_type_ = 0;
  std::int32_t bias_type_ = 0;
  std::int32_t bottom_type_ = 0;
  std::int32_t row_length_ = -1;
  StreamHistory history_;
  GemmKernel kernel_;
};

}  // namespace ferrolin
