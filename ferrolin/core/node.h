// A node of the training graph that the backward walk visits: every layer is
// one, and so is every gradient accumulator. An edge carries one gradient
// from the node that computed it to the node that receives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/status.h"

namespace ferrolin {

class Blob;
class Edge;

class Node {
 public:
  virtual ~Node() = default;

  virtual std::int32_t NumOutputs() = 0;
  virtual std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) = 0;
  virtual std::int64_t GetId() { return id_; }
  virtual void SetId(std::int64_t id) { id_ = id; }
  virtual std::string Name() = 0;
  virtual void SetRequiresGrad(bool requires) { requires_grad_ = requires ? 1 : 0; }

  bool RequiresGrad() const { return requires_grad_ != 0; }

 protected:
  std::int64_t id_ = 0;
  std::uint8_t requires_grad_ = 0;
};

class Edge {
 public:
  Edge() = default;
  // The gradient of one input blob: a trainable weight sends it to the
  // blob's accumulator, anything else to the layer that produced it.
  Edge(Blob* blob, Blob* gradient);
  virtual ~Edge() = default;

  Node* GetNode() const { return node_; }
  Blob* Gradient() const { return gradient_; }
  std::int32_t OutputIndex() const { return output_index_; }
  bool IsValid() const { return node_ != nullptr && gradient_ != nullptr; }

 private:
  Node* node_ = nullptr;
  Blob* gradient_ = nullptr;
  std::int32_t output_index_ = 0;
};

}  // namespace ferrolin
