// The base of every layer: a name, the run flags, the link to the owning
// network, the trainable blobs, and the table of operations the builder, the
// network and the facade drive, each with a default a layer may keep.
//
// Some layer families use other words for these operations; the names here
// are the runtime's own: OutputBytes (a layer's output size in the arena),
// SetOutputData (its place there), SetScratchData (the shared scratch),
// InPlace, SetRequiresGrad, NumOutputs, and Blob::Fl for the fraction length.
// Gradient blobs that callers read by name live in the store's weight
// directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/node.h"
#include "ferrolin/core/status.h"

namespace ferrolin {

class Blob;
class MemStore;
class Net;

// What every layer receives at Setup: the network's store, shared.
using StoreHolder = std::shared_ptr<MemStore>;

// (incoming gradients, status out) -> edges.
using BackwardFn = std::function<std::vector<Edge>(const std::vector<Blob*>&, Status*)>;
using OperatorFn = std::function<Status()>;
// kernel(A, C, B, bias, shift, relu, rows, K, N, x, y, z): C = A * B^T + bias
// over `rows` rows, in the kernel's own layout of B.
using GemmKernel = std::function<void(const float*, float*, const float*, const float*,
                                      std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                      std::int32_t, std::int32_t, std::int32_t, std::int32_t)>;

class Layer : public Node {
 public:
  Layer() = default;
  ~Layer() override = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  std::int32_t NumOutputs() override { return 1; }
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  std::string Name() override { return layer_name_; }

  virtual Status ParseParam(const std::string& line);
  virtual Status Setup(const StoreHolder& store);
  virtual Status AllocBuffers() { return kOk; }
  virtual void SetConstant(bool constant) { constant_ = constant ? 1 : 0; }
  virtual bool IsConstant() { return constant_ != 0; }
  virtual Status Forward() { return kOk; }
  // Bytes of this layer's output in the network's arena (0: none needed).
  virtual std::int32_t OutputBytes() { return 0; }
  virtual void SetOutputData(void* data) { (void)data; }
  virtual void SetScratchData(void* data) { (void)data; }
  virtual void CheckParam() {}
  virtual void ResetState() {}
  virtual std::int32_t InPlace() { return 0; }
  virtual void SetWeightOffset(std::int32_t offset) { (void)offset; }

  bool Skipped() const { return skip_ != 0; }
  void SetSkip() { skip_ = 1; }
  bool NeedsMoreInput() const { return need_more_input_ != 0; }
  void SetNeedMoreInput(bool more) { need_more_input_ = more ? 1 : 0; }
  Net* GetNet() const { return net_; }
  void SetNet(Net* net) { net_ = net; }
  std::int32_t IsInput() const { return is_input_; }
  const std::vector<Blob*>& WeightBlobs() const { return weight_blobs_; }
  // The stored size of each weight's record, in the order of WeightBlobs
  // (-1: the record holds the weight's in-memory bytes).
  const std::vector<std::int64_t>& WeightRecordBytes() const { return weight_record_bytes_; }
  const std::vector<Blob*>& GradBlobs() const { return grad_blobs_; }

  // Appends blob as a trainable weight at its weight-buffer offset (role 1),
  // with the bytes its record occupies there when they are known.
  void RegisterParamBlob(Blob* blob, std::int32_t offset, std::int64_t record_bytes = -1);
  // Appends blob as a gradient that callers may read by name (role 2, index 0).
  void RegisterGradientBlob(Blob* blob);

 protected:

  std::string layer_name_;
  std::uint8_t skip_ = 0;
  std::uint8_t constant_ = 0;
  std::uint8_t need_more_input_ = 0;
  Net* net_ = nullptr;
  std::int32_t is_input_ = 0;
  std::vector<Blob*> weight_blobs_;
  std::vector<std::int64_t> weight_record_bytes_;
  std::vector<Blob*> grad_blobs_;
};

}  // namespace ferrolin
