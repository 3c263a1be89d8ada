// "UpSampling": doubles height and width. "NEAREST" replicates pixels,
// "BILINEAR" interpolates on half-pixel centres with the source clamped to
// the image, "LINEAR" does the same without clamping, taps outside the image
// counting 0. Int8 and int16 data interpolate with Q9 weights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/layers/resample_kernels.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class UpSampleLayer : public SingleInputLayer {
 public:
  UpSampleLayer() : SingleInputLayer(BindMessage::kBottomError) {}

  // Line: UpSampling name bottom top [mode]; a mode other than the three
  // words runs as "NEAREST". A top name other than the layer name gives way
  // to the layer name.
  Status ParseParam(const std::string& line) override;
  // Rebuilds the tables for the current bottom; 4 for extents the tables
  // cannot serve.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing.
  Status Forward() override;
  void CheckParam() override {}

  const std::string& Mode() const { return mode_; }

 private:
  std::string mode_ = "NEAREST";
  ResampleAxis rows_, cols_;
  std::vector<std::int32_t> runs_;
};

// Prints the layer-name message and answers the name the top then takes.
std::string ResampleTopName(const std::string& layer, const std::string& top);

}  // namespace ferrolin
