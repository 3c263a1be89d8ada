#include "ferrolin/layers/hard_sigmoid_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status HardSigmoidLayer::Setup(const StoreHolder& store) {
  return ShapeTop(store, top_type_, top_fl_, 0);
}

Status HardSigmoidLayer::Forward() {
  const Blob& b = *bottom_blob_;
  const float in_scale = b.DataType() == 4 ? 1.0f : Pow2(-b.Fl());
  // x / 6 + 0.5 is exactly 0 at -3 and 1 at 3 and monotone, so clamping it
  // gives the knees' values (a NaN passes both comparisons); the clamps
  // compile to min/max instead of branches that real data mispredicts.
  return MapElements(b, in_scale, top_blob_, top_type_, Pow2(top_fl_), [](float x) {
    const float mid = x / 6.0f + 0.5f;
    const float low = mid < 0.0f ? 0.0f : mid;
    return 1.0f < low ? 1.0f : low;
  });
}

}  // namespace ferrolin
