#include "ferrolin/layers/hard_swish_layer.h"

#include <cstdint>
#include <cstring>

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status HardSwishLayer::Setup(const StoreHolder& store) {
  return ShapeTop(store, top_type_, top_fl_, 0);
}

Status HardSwishLayer::Forward() {
  // A float bottom carrying integer values is scaled as it is read (for a
  // float top only); integer bottoms always are.
  const Blob& b = *bottom_blob_;
  const float in_scale = b.DataType() != 4 || top_type_ == 4 ? InputScale(b) : 1.0f;
  // The branches are taken as bit masks: the knees fall unpredictably in
  // real data, and mispredicted branches cost more than computing all three.
  return MapElements(b, in_scale, top_blob_, top_type_, Pow2(top_fl_), [](float x) {
    const float mid = x * (x + 3.0f) / 6.0f;
    std::uint32_t xb, mb;
    std::memcpy(&xb, &x, 4);
    std::memcpy(&mb, &mid, 4);
    const std::uint32_t above = 0u - static_cast<std::uint32_t>(x >= 3.0f);
    const std::uint32_t below = 0u - static_cast<std::uint32_t>(x <= -3.0f);
    const std::uint32_t rb = ((xb & above) | (mb & ~above)) & ~below;
    float r;
    std::memcpy(&r, &rb, 4);
    return r;
  });
}

}  // namespace ferrolin
