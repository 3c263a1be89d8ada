// Sums the gradients that reach one trainable weight during a training step
// into the weight's gradient blob.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/node.h"

namespace ferrolin {

class GradAcc : public Node {
 public:
  explicit GradAcc(Blob* target);

  std::int32_t NumOutputs() override { return 1; }
  // Adds the first incoming gradient into the target's gradient blob; 4 when
  // none came.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  std::string Name() override { return name_; }

  Blob* Target() const { return target_; }

 private:
  std::string name_ = "grad_acc_node_name";
  Blob* target_;
};

}  // namespace ferrolin
