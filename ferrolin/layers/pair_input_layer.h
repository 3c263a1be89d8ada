// The common frame of the layers that combine two bottoms into one top: the
// line "type name bottom1 bottom2 top [type] [fl] [relu]", the bind step,
// the top blob it owns and its place in the arena.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

class PairInputLayer : public Layer {
 public:
  ~PairInputLayer() override;

  Status ParseParam(const std::string& line) override;
  // In a layer that folds, two bottoms filled at build time make it constant.
  Status BindBottom(const StoreHolder& store);
  std::int32_t OutputBytes() override { return top_blob_->ByteSize(); }
  void SetOutputData(void* data) override { top_blob_->SetDataPointer(data); }

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  bool WithRelu() const { return with_relu_; }

 protected:
  PairInputLayer(bool with_relu, bool folds);

  // 2 unless both bottoms have the same data type, 4 unless bottom 2 has
  // bottom 1's shape (`same_shape`) or is one row of C values per batch item.
  Status CheckSecondBottom(bool same_shape) const;
  // Shapes the top like bottom 1 and publishes it under `key`.
  Status ShapeTop(const StoreHolder& store, const std::string& key, std::int32_t type,
                  std::int32_t alloc);

  const bool folds_;
  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  std::vector<Blob*> bottom_blobs_;
  Blob* top_blob_;
  std::int32_t fl_layer_out_ = 0;
  // The sixth item of the line.
  std::int32_t declared_type_ = 4;
  bool with_relu_;
};

}  // namespace ferrolin
