// "ShuffleNet": two bottoms of C channels seen as one tensor of 2C channels,
// shuffled in two groups in blocks of S channels; the first C channels of
// the result go to top 0, the last C to top 1, each block moved to its top's
// fraction length (int8, int16, and floats by 2^d).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

class ShuffleNetLayer : public Layer {
 public:
  ShuffleNetLayer() = default;

  // Line: ShuffleNet name b bottom1 .. bottomb S t top1 fl1 .. topt flt.
  Status ParseParam(const std::string& line) override;
  // 3 for a missing bottom ("%s bottom error name = %s").
  Status BindBottom(const StoreHolder& store);
  // 4 unless there are two bottoms and two tops with fraction lengths, S is
  // at least 1, the bottoms agree in shape and type, and C / 2 is a
  // multiple of S.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing and answers 0.
  Status Forward() override;
  std::int32_t NumOutputs() override { return static_cast<std::int32_t>(top_blobs_.size()); }
  // The tops back to back, each on a 32-byte boundary.
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void CheckParam() override;

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::vector<std::string> TopNames() const { return top_blob_names_; }
  Blob* Top(size_t i) const { return top_blobs_[i].get(); }

 private:
  std::vector<std::string> top_blob_names_;
  std::vector<std::string> bottom_blob_names_;
  std::vector<std::int32_t> top_blob_fl_;
  std::int32_t block_ = 0;
  std::vector<Blob*> bottom_blobs_;
  std::vector<std::unique_ptr<Blob>> top_blobs_;
  bool lists_ok_ = true;
};

}  // namespace ferrolin
