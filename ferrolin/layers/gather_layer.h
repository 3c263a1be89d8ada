// "Gather": copies rows of a data matrix (its w rows of c 4-byte elements)
// chosen by a tensor of row numbers, clamped to the matrix. The data and the
// index may each be a constant record of the weight buffer (the index one
// follows the data one) or the output of another layer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

class GatherLayer : public Layer {
 public:
  GatherLayer();
  ~GatherLayer() override;

  // Line: Gather name axis data_const n h w c data index_const ignored k
  // e1 .. ek index top [type] [fl]; a missing integer is 0.
  Status ParseParam(const std::string& line) override;
  // Reads the constant inputs (adding their stored sizes to *consumed) and
  // binds the others; 3 for a missing input, 4 for a constant index of more
  // than four extents or a record that does not fit.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  // 2 when the data or index elements are not 4 bytes; 4 unless both are
  // matrices (n and h 1) and the axis is 0.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override { return top_blob_->ByteSize(); }
  void SetOutputData(void* data) override { top_blob_->SetDataPointer(data); }
  void CheckParam() override;

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }

 private:
  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  Blob* data_blob_ = nullptr;
  Blob* index_blob_ = nullptr;
  std::unique_ptr<Blob> own_data_;
  std::unique_ptr<Blob> own_index_;
  bool data_const_ = true;
  bool index_const_ = false;
  std::int32_t gather_axis_ = 0;
  std::array<std::int32_t, 4> data_shape_{};
  std::int32_t index_dim_count_ = 0;
  std::vector<std::int32_t> index_shape_;
  std::string data_blob_name_, index_blob_name_;
  Blob* top_blob_;
  std::int32_t top_fl_ = 0;
  std::int32_t top_type_ = 4;
  std::int32_t converted_size_ = 0;
  bool shape_ok_ = true;
};

}  // namespace ferrolin
