// "CombineLoss": joins two loss values into one training loss with the
// uncertainty weighting of multi-task losses, s1 and s2 being fixed
// log-variances: 0.5 e^-s1 L1 + e^-s2 L2 + 0.5 s1 + 0.5 s2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"

namespace ferrolin {

class CombineLossLayer : public Layer {
 public:
  CombineLossLayer();
  ~CombineLossLayer() override;

  // Line: CombineLoss name [s1] [s2] [bottom1] [bottom2] [top] [top-type]
  // [top-fl] [flag].
  Status ParseParam(const std::string& line) override;
  Status BindBottom(const StoreHolder& store);
  // 4 when the second bottom holds fewer values than the first. The top is
  // float whatever type the line names.
  Status Setup(const StoreHolder& store) override;
  // 2 when a bottom is not float.
  Status Forward() override;
  // 4, after saying so, without an incoming gradient.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  void CheckParam() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }

 private:
  float FirstWeight() const;
  float SecondWeight() const;

  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  std::vector<Blob*> bottom_blobs_;
  Blob* top_blob_;
  std::int32_t top_fl_ = 0;
  std::int32_t top_type_ = 4;
  std::uint8_t line_flag_ = 1;
  float log_var1_ = 1.0f;
  float log_var2_ = 1.0f;
  Blob* diff_blob1_;
  Blob* diff_blob2_;
};

}  // namespace ferrolin
