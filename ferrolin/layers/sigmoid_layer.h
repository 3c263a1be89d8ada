// "Sigmoid": 1 / (1 + e^-x) into a float top, whatever the bottom's type;
// fixed-point input is scaled as it is read. For training it keeps a copy of
// its output and returns the gradient of its input, readable as the bottom
// name followed by "_diff".
#pragma once

#include <string>
#include <vector>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class SigmoidLayer : public SingleInputLayer {
 public:
  SigmoidLayer();
  ~SigmoidLayer() override;

  // Line: Sigmoid name bottom top [top_type, not used] [top_fl 0].
  Status ParseParam(const std::string& line) override;
  // Also links the top to this layer and publishes the gradient blob.
  Status BindBottom(const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  // Another bottom type computes nothing and answers 0.
  Status Forward() override;
  // dx = dy y (1 - y): 4 without an incoming gradient or with one shorter
  // than the bottom, 2 on non-float data.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  void CheckParam() override {}

  Blob* DiffBlob() const { return diff_blob_; }

 private:
  Blob* diff_blob_;
  Blob* output_copy_blob_;
};

}  // namespace ferrolin
