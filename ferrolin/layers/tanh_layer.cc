/*
 * Computes tanh through a sigmoid; Setup has ShapeTop prepare the float top that Forward fills
 * through MapElements.
 */
#include "ferrolin/layers/tanh_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status TanhLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  return kOk;
}

Status TanhLayer::Setup(const StoreHolder& store) { return ShapeTop(store, 4, top_fl_, 0); }

Status TanhLayer::Forward() {
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 1 && b.DataType() != 2 && b.DataType() != 4) return kOk;
  return MapElements(b, InputScale(b), top_blob_, 4, 1.0f, [](float x) {
    // For large positive x the exponential vanishes and the result is 1; for large negative x it
    // overflows to infinity, giving -1.
    const float s = 1.0f / (1.0f + std::exp(-(2.0f * x)));
    return 2.0f * s - 1.0f;
  });
}

}  // namespace ferrolin
