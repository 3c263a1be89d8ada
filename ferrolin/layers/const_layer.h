// A constant tensor: read once from the weight buffer, it owns its top and
// is never run by the network, so layers fed only by constants can fold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

class ConstLayer : public Layer {
 public:
  ConstLayer();
  ~ConstLayer() override;

  // Line: Constant name dims n h w c top type fl.
  Status ParseParam(const std::string& line) override;
  // Reads the tensor's record; consumed grows by the record's stored size.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  // The top owns its buffer: nothing is placed in the arena.
  std::int32_t OutputBytes() override { return 0; }
  void SetOutputData(void* data) override { (void)data; }
  void CheckParam() override {}

  std::string TopNames() const { return top_name_; }
  Blob* Top() const { return top_; }

 private:
  std::string top_name_;
  Blob* top_;
  std::shared_ptr<Blob> tensor_;
  std::int32_t num_dims_ = 0, n_ = 0, h_ = 0, w_ = 0, c_ = 0, type_ = 0, fl_ = 0;
};

}  // namespace ferrolin
