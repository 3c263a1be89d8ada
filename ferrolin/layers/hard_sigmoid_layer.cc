#include "ferrolin/layers/hard_sigmoid_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status HardSigmoidLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  return kOk;
}

Status HardSigmoidLayer::Setup(const StoreHolder& store) {
  return ShapeTop(store, top_type_, top_fl_, 0);
}

Status HardSigmoidLayer::Forward() {
  const Blob& b = *bottom_blob_;
  const float in_scale = b.DataType() == 4 ? 1.0f : Pow2(-b.Fl());
  // x / 6 + 0.5 is exactly 0 at -3 and 1 at 3 and monotone, so clamping it
  // gives the knees' values; selects vectorise where branches would not.
  return MapElements(b, in_scale, top_blob_, top_type_, Pow2(top_fl_), [](float x) {
    const float mid = x / 6.0f + 0.5f;
    const float upper = x >= 3.0f ? 1.0f : mid;
    return x <= -3.0f ? 0.0f : upper;
  });
}

}  // namespace ferrolin
