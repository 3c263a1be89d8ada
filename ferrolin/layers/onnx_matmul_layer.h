// The batched float matrix product of two tensors ("OnnxMatmul"), read in
// the logical (n, c, h, w) order of their dimension count: the last two
// dimensions are the matrices, the ones before them the batch. Fed only by
// constants it computes once, at set-up, and is never run again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"

namespace ferrolin {

class OnnxMatmulLayer : public Layer {
 public:
  OnnxMatmulLayer();
  ~OnnxMatmulLayer() override;

  // Line: OnnxMatmul name A B top top-type top-fl.
  Status ParseParam(const std::string& line) override;
  Status BindBottom(const StoreHolder& store);
  // 4 when B's rows differ from A's columns, the batches neither pair up nor
  // broadcast, or the output cannot hold every product; 2 for a top type
  // other than float.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void CheckParam() override {}

  // Writes src in the order of `order` over its storage axes (n, h, w, c).
  static void Permute(const Blob& src, Blob* dst, const std::array<int, 4>& order);

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  std::int32_t BatchA() const { return batch_a_; }
  std::int32_t BatchB() const { return batch_b_; }

 private:
  std::int32_t k_ = 0, m_ = 0, n_ = 0;
  std::int32_t batch_a_ = 0, batch_b_ = 0;
  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  std::vector<Blob*> bottom_blobs_;
  std::array<std::shared_ptr<Blob>, 3> scratch_blobs_;
  Blob* top_blob_;
  std::int32_t top_fl_ = 0;
  // A line that leaves out the top's type gets float, as every other layer does.
  std::int32_t top_type_ = 4;
  bool ready_ = false;
};

}  // namespace ferrolin
