// "Flatten": folds height, width and channels of every image into one
// channel axis; the bytes are copied unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class FlattenLayer : public SingleInputLayer {
 public:
  FlattenLayer() = default;

  // Line: Flatten name bottom top.
  Status ParseParam(const std::string& line) override;
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing and answers 0.
  Status Forward() override;
  void CheckParam() override {}
};

// Copies a bottom's whole buffer into a top of the same byte size; the
// shared forward pass of the layers that only relabel a shape.
Status CopyWholeBlob(const Blob& bottom, Blob* top);

}  // namespace ferrolin
