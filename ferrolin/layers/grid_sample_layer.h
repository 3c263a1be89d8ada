// "GridSample": samples a float image bilinearly at the positions a grid
// blob gives in normalised coordinates (-1 and 1 the outer edges of the
// outermost pixels, without corner alignment). Outside the image, "zeros"
// reads 0, "border" the nearest edge pixel, any other word the mirror image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

class GrdiSampleLayer : public Layer {
 public:
  GrdiSampleLayer();
  ~GrdiSampleLayer() override;

  // Line: GridSample name [mode] [padding] [align] input grid top.
  Status ParseParam(const std::string& line) override;
  // 3 for a missing input ("%s bottom error name = %s") or grid ("%s grid
  // error name = %s").
  Status BindBottom(const StoreHolder& store);
  // 4 unless the grid has width 2 and at least the input's images.
  Status Setup(const StoreHolder& store) override;
  // 2 unless the mode is "bilinear", corners are not aligned and both the
  // input and the grid are float; the top is then left as it was.
  Status Forward() override;
  std::int32_t OutputBytes() override { return top_blob_->ByteSize(); }
  void SetOutputData(void* data) override { top_blob_->SetDataPointer(data); }

  std::vector<std::string> BottomNames() const { return {input_blob_name_, grid_blob_name_}; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }

 private:
  Blob* input_blob_ = nullptr;
  Blob* grid_blob_ = nullptr;
  Blob* top_blob_;
  std::string input_blob_name_, grid_blob_name_, top_blob_name_;
  std::string mode_ = "bilinear";
  std::string padding_mode_ = "zeros";
  bool align_corners_ = false;
};

}  // namespace ferrolin
