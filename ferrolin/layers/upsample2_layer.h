// "Upsample": scales height and width by one factor. "nearest" copies runs
// of source pixels, "linear" interpolates with the source clamped to the
// image; corner alignment and half-pixel centres choose the coordinate
// mapping. Int8 and int16 data interpolate with Q9 weights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/layers/resample_kernels.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class Upsample2Layer : public SingleInputLayer {
 public:
  Upsample2Layer() : SingleInputLayer(BindMessage::kBottomError) {}

  // Line: Upsample name scale [mode] [align] [half_pixel] bottom top. A
  // scale word without a number reads as no scale (a 0 x 0 top).
  Status ParseParam(const std::string& line) override;
  // Rebuilds the tables for the current bottom; 4 for extents the tables
  // cannot serve.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing.
  Status Forward() override;
  void CheckParam() override {}

  const std::vector<std::int32_t>& SourceColumns() const { return cols_.index; }
  const std::vector<std::int32_t>& Runs() const { return runs_; }

 protected:
  // Reads mode, the two switches and the names, from the mode word on.
  void ReadTail(LineReader& reader);
  // The output size for the current bottom; false when the tables cannot
  // serve it.
  virtual bool OutputSize(std::int32_t* h, std::int32_t* w) const;

  std::string mode_ = "nearest";
  float scale_ = 0.0f;
  std::int32_t out_h_ = 0, out_w_ = 0;
  bool align_corners_ = false;
  bool half_pixel_ = false;

 private:
  void BuildAxis(ResampleAxis* axis, std::int32_t in, std::int32_t out) const;

  ResampleAxis rows_, cols_;
  std::vector<std::int32_t> runs_;
};

}  // namespace ferrolin
