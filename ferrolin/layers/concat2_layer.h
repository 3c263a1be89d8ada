// "Concat2": joins float bottoms along one axis (0 batch, 1 channel, 2 height,
// 3 width) by plain copies; the other extents must equal bottom 0's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

class Concat2Layer : public Layer {
 public:
  Concat2Layer();
  ~Concat2Layer() override;

  // Line: Concat2 name axis k bottom1 .. bottomk top [type 4] [fl 0].
  Status ParseParam(const std::string& line) override;
  // 3 for a missing bottom, 4 for a bad count or none at all.
  Status BindBottom(const StoreHolder& store);
  // 2 for an axis outside 0-3 or a bottom that is not float; 4 when the
  // other extents differ from bottom 0's or the joined extent overflows.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override { return top_blob_->ByteSize(); }
  void SetOutputData(void* data) override { top_blob_->SetDataPointer(data); }
  void CheckParam() override;

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  std::int32_t Axis() const { return axis_; }

 private:
  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  std::vector<Blob*> bottom_blobs_;
  Blob* top_blob_;
  std::int32_t axis_ = 1;
  std::int32_t fl_ = 0;
  std::int32_t top_type_ = 4;
  std::int32_t given_type_ = 4;
  bool list_ok_ = true;
};

}  // namespace ferrolin
