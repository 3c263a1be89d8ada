// "Slice": cuts one bottom into several tops along the channels (axis 1),
// the rows (2) or the columns (3), at given start points or in equal parts,
// moving each top's values to its own fraction length. Float channel slices
// with given points have a Backward that puts the gradients back together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

class SliceLayer : public Layer {
 public:
  SliceLayer() = default;

  // Line: Slice name bottom axis k p1 .. pk m top1 fl1 .. topm flm.
  Status ParseParam(const std::string& line) override;
  // 3 for a missing bottom; a bottom filled at build time makes the layer
  // constant.
  Status BindBottom(const StoreHolder& store);
  // 2 for an axis other than 1, 2 and 3; 4 without tops, for a point count
  // that does not match the tops, or points that do not increase inside the
  // axis. Equal parts are cut anew from the current shape every time.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  // 2 unless it is a float channel slice with given points.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  std::int32_t NumOutputs() override { return static_cast<std::int32_t>(top_blobs_.size()); }
  // The tops back to back, each on a 32-byte boundary.
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void CheckParam() override;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::vector<std::string> TopNames() const { return top_blob_names_; }
  Blob* Top(size_t i) const { return top_blobs_[i].get(); }
  // The start of every top along the axis as the last Setup cut them.
  const std::vector<std::int32_t>& SlicePoints() const { return slice_point_; }
  Blob* BottomGradient() const { return gradient_.get(); }

 private:
  std::int32_t AxisExtent() const;

  std::string bottom_blob_name_;
  std::vector<std::string> top_blob_names_;
  std::vector<std::int32_t> top_blob_fl_;
  Blob* bottom_blob_ = nullptr;
  std::vector<std::unique_ptr<Blob>> top_blobs_;
  std::int32_t slice_axis_ = 1;
  // The points of the line (with 0 in front), empty for equal parts.
  std::vector<std::int32_t> given_points_;
  // The points in use: the given ones, or the equal parts of the last shape.
  std::vector<std::int32_t> slice_point_;
  std::unique_ptr<Blob> gradient_;
  bool lists_ok_ = true;
};

}  // namespace ferrolin
