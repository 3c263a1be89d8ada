// Updates the trainable weights of a network from the gradients a training
// step accumulated, and says which layers a step trains.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ferrolin/core/status.h"

namespace ferrolin {

class Blob;
class Node;

class Optimizer {
 public:
  Optimizer(float learning_rate, std::unordered_set<std::string> trainable)
      : learning_rate_(learning_rate), trainable_(std::move(trainable)) {}
  virtual ~Optimizer() = default;
  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  // False for no node; true for every gradient accumulator and for the
  // layers named when the optimizer was chosen.
  virtual bool IsTrainable(Node* node) const;
  virtual Status Update(const std::vector<Blob*>& weights) = 0;

  float LearningRate() const { return learning_rate_; }

 protected:
  const float learning_rate_;
  const std::unordered_set<std::string> trainable_;
};

// Plain stochastic gradient descent: w -= rate * g, no momentum or decay.
class SGDOptimizer : public Optimizer {
 public:
  SGDOptimizer(float learning_rate, std::unordered_set<std::string> trainable)
      : Optimizer(learning_rate, std::move(trainable)) {}

  // Stops at the first weight whose update fails.
  Status Update(const std::vector<Blob*>& weights) override;
};

}  // namespace ferrolin
