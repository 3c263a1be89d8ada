// The pooling layers: each spatial window of an NHWC bottom reduced to one
// value per channel by maximum ("MAX") or average ("AVE").
//   "Pooling"      output size rounded up; one pad per axis on both sides.
//   "PoolingDown"  output size rounded down; a trailing "GLOBAL" word makes
//                  the int8/int16 average divide by a power of two.
//   "PoolingV2"    four pads, output size rounded down, float top only, the
//                  maximum handed out as stored (not rescaled).
// Float tops read int8, int16 or float bottoms; int8 and int16 tops need a
// bottom of their own type.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/pooling_kernels.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

// The output extent of one axis, or -1 when it is not a positive int32.
enum class PoolRounding { kCeil, kFloor };
std::int32_t PooledExtent(std::int32_t in, std::int64_t pads, std::int32_t kernel,
                          std::int32_t stride, PoolRounding rounding);

class PoolingLayer : public SingleInputLayer {
 public:
  PoolingLayer();

  // "Pooling name kh kw sh sw pad_h pad_w top_type top_fl kind bottom top";
  // an integer the line leaves out is 0.
  Status ParseParam(const std::string& line) override;
  // 2 for a kernel or stride below 1 and for an int8/int16 top over a
  // bottom of another type; 4 when no window fits the output.
  Status Setup(const StoreHolder& store) override;
  // 2 for a top type other than 1, 2 and 4.
  Status Forward() override;
  void CheckParam() override;
  virtual bool IsGlobalPooling() const { return false; }

  const PoolGeometry& Geometry() const { return geometry_; }

 protected:
  void ReadFields(LineReader& reader);
  virtual PoolRounding Rounding() const { return PoolRounding::kCeil; }

  std::int32_t kernel_h_ = 0, kernel_w_ = 0;
  std::int32_t stride_h_ = 0, stride_w_ = 0;
  std::int32_t pad_h_ = 0, pad_w_ = 0;
  std::string pool_kind_;
  PoolGeometry geometry_;
};

class PoolingDownLayer : public PoolingLayer {
 public:
  // The "Pooling" line followed by the global word.
  Status ParseParam(const std::string& line) override;
  bool IsGlobalPooling() const override { return global_word_ == "GLOBAL"; }

 protected:
  PoolRounding Rounding() const override { return PoolRounding::kFloor; }

 private:
  std::string global_word_;
};

class PoolingV2Layer : public SingleInputLayer {
 public:
  PoolingV2Layer();

  // "PoolingV2 name kh kw sh sw top_pad bottom_pad left_pad right_pad
  // top_type top_fl kind bottom top"; an integer left out is 0.
  Status ParseParam(const std::string& line) override;
  // 2 for a kernel or stride below 1; 4 when no window fits the output.
  Status Setup(const StoreHolder& store) override;
  // 2 for a top type other than 4.
  Status Forward() override;
  void CheckParam() override;

  const PoolGeometry& Geometry() const { return geometry_; }

 private:
  std::int32_t kernel_h_ = 0, kernel_w_ = 0;
  std::int32_t stride_h_ = 0, stride_w_ = 0;
  std::int32_t pad_top_ = 0, pad_bottom_ = 0, pad_left_ = 0, pad_right_ = 0;
  std::string pool_kind_;
  PoolGeometry geometry_;
};

// The float-top pooling of every pooling layer: "MAX" scaled by max_scale,
// "AVE" by 2^-fl of the bottom. A bottom type other than 1, 2 and 4 or
// another kind writes nothing.
void PoolBottomToFloat(const PoolGeometry& g, const Blob& bottom, const std::string& kind,
                       float max_scale, float* out);

}  // namespace ferrolin
