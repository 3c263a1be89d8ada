// "Concat": joins its bottoms along the channels, every pixel holding the
// channels of each bottom in turn. Float data is copied on the network's
// worker pool; float data carrying fixed-point values (a declared integer
// type) and int8/int16 data are moved to the top's fraction length. Its
// Backward splits the top's gradient back among the bottoms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

// The int8 (type 1) or int16 (type 2) join: each value moves from its
// bottom's fraction length to the top's (ShiftFixed). 2 unless every bottom
// has the top's type.
Status ConcatFixed(const std::vector<Blob*>& bottoms, Blob* top);

class ConcatLayer : public Layer {
 public:
  ConcatLayer();
  ~ConcatLayer() override;

  // Line: Concat name k bottom1 .. bottomk top [type 4] [fl 0].
  Status ParseParam(const std::string& line) override;
  // 3 for a missing bottom, 4 for a bad count or none at all.
  Status BindBottom(const StoreHolder& store);
  // 4 when a bottom's batch, height or width differs from bottom 0's or the
  // channels add up beyond a blob; 2 when a bottom's type is not the top's.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  // 4 without an incoming gradient or with one smaller than the top, 2 on
  // non-float data.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void CheckParam() override;

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  Blob* BottomGradient(size_t i) const { return bottom_grads_[i].get(); }

 private:
  Status ForwardFloat();
  Status ForwardFixedPointFloat();

  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  std::vector<Blob*> bottom_blobs_;
  std::vector<std::shared_ptr<Blob>> bottom_grads_;
  Blob* top_blob_;
  std::int32_t fl_ = 0;
  std::int32_t top_type_ = 4;
  std::int32_t given_type_ = 4;
  bool list_ok_ = true;
};

}  // namespace ferrolin
