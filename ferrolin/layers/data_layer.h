// An input of the network: owns the blob the host fills, and turns integer
// input (8-bit signed or unsigned, 16-bit signed) written into the blob's
// converted buffer into the float data the following layers compute on. It
// also keeps the gradient with respect to the input for training, readable
// as "gradients/" followed by the layer name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"

namespace ferrolin {

class DataLayer : public Layer {
 public:
  DataLayer();
  ~DataLayer() override;

  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  // Line: name n h w c input-type fl [q].
  Status ParseParam(const std::string& line) override;
  Status Setup(const StoreHolder& store) override;
  Status AllocBuffers() override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;

  // Marks blob as a gradient readable by name and lists it on layer.
  static void RegisterParam(Layer* layer, Blob* blob);

  Blob* Top() const { return top_; }
  Blob* GradientBlob() const { return grad_; }
  std::string TopNames() const { return layer_name_; }

 protected:
  // Sets the compute type and the converted element size after a parse.
  void FinishParse();

  Blob* top_;
  std::int32_t n_ = 0, h_ = 0, w_ = 0, c_ = 0;
  std::int32_t fl_ = 0;
  std::int32_t compute_type_ = 0;
  std::int32_t q_ = 0;
  std::int32_t num_dims_ = 4;
  std::int32_t input_type_ = 0;
  float* buffer_ = nullptr;
  std::int32_t buffer_capacity_ = 0;
  Blob* grad_;
  bool grad_registered_ = false;
};

}  // namespace ferrolin
