/*
 * Interleaves channel blocks from several groups, pixel by pixel. ParseParam reads the block width
 * before the group count, Setup refuses values below 1 and gives the top the bottom's shape, type
 * and fraction length, and Forward picks the element type and calls ShufflePixels. Setup's refusal
 * is what keeps the divisions in ShufflePixels away from 0.
 */
#include "ferrolin/layers/shuffle_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"

namespace ferrolin {

namespace {

// Copies with memcpy, so x and y must not overlap. With more groups than channels per_group is 0,
// no block is moved, and the pixel is copied unchanged.
template <typename T>
void ShufflePixels(const T* x, T* y, std::int64_t pixels, std::int32_t c, std::int32_t groups,
                   std::int32_t block) {
  const std::int32_t per_group = c / groups;
  const std::int32_t blocks = per_group / block;
  const std::int32_t moved = blocks * groups * block;
  const size_t run = sizeof(T) * static_cast<size_t>(block);
  for (std::int64_t p = 0; p < pixels; ++p) {
    const T* in = x + p * c;
    T* out = y + p * c;
    for (std::int32_t b = 0; b < blocks; ++b) {
      for (std::int32_t g = 0; g < groups; ++g) {
        // Output block b * groups + g comes from block b of group g. With c = 8, groups = 2 and
        // block = 2 the output channels are 0 1 4 5 2 3 6 7.
        std::memcpy(out + (b * groups + g) * block, in + g * per_group + b * block, run);
      }
    }
    for (std::int32_t k = moved; k < c; ++k) out[k] = in[k];
  }
}

}  // namespace

Status ShuffleLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&shuffle_, &group_});
  return kOk;
}

Status ShuffleLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  // Both members start at 0 and a missing integer leaves them so, which means an incomplete line
  // is refused here, not while parsing.
  if (group_ < 1 || shuffle_ < 1) {
    CheckParam();
    return kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  return PublishTop(store, b.Num(), b.Height(), b.Width(), b.Channel(), b.DataType(), b.Fl(),
                    b.NumDims(), 0);
}

Status ShuffleLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  const std::int64_t pixels = static_cast<std::int64_t>(b.Num()) * b.Height() * b.Width();
  // The tag carries only the element type; its value is not used.
  return DispatchType(b.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    ShufflePixels(b.DataAs<T>(), t.DataAs<T>(), pixels, b.Channel(), group_, shuffle_);
    return kOk;
  });
}

void ShuffleLayer::CheckParam() {
  ReportParamChecks(layer_name_, {{group_ != 0, "group_ != 0"}, {shuffle_ != 0, "shuffle_ != 0"}});
}

}  // namespace ferrolin
