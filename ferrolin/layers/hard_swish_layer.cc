#include "ferrolin/layers/hard_swish_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status HardSwishLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  return kOk;
}

Status HardSwishLayer::Setup(const StoreHolder& store) {
  return ShapeTop(store, top_type_, top_fl_, 0);
}

Status HardSwishLayer::Forward() {
  // A float bottom carrying integer values is scaled as it is read (for a
  // float top only); integer bottoms always are.
  const Blob& b = *bottom_blob_;
  const float in_scale = b.DataType() != 4 || top_type_ == 4 ? InputScale(b) : 1.0f;
  // Selects rather than branches, so the loop vectorises (the knees fall
  // unpredictably in real data).
  return MapElements(b, in_scale, top_blob_, top_type_, Pow2(top_fl_), [](float x) {
    const float mid = x * (x + 3.0f) / 6.0f;
    const float upper = x >= 3.0f ? x : mid;
    return x <= -3.0f ? 0.0f : upper;
  });
}

}  // namespace ferrolin
