/*
 * Reorders the four axes of a blob by walking the output in memory order and stepping through the
 * input with permuted strides. Parsing only stores the order; Setup validates it, publishes the
 * top with the permuted extents and, for a constant bottom, runs Forward at once. Forward relies
 * on that validation, since the copy uses the entries as array indices unchecked.
 */
#include "ferrolin/layers/transpose_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

namespace {

// For extents 1, 2, 3, 4 the input strides are 24, 12, 4, 1. The order 0 3 1 2 gives output
// extents 1, 4, 2, 3 and strides 24, 1, 12, 4, so the inner loop moves 4 elements per step.
template <typename T>
void Permute(const Blob& bottom, const std::array<std::int32_t, 4>& perm, Blob* top) {
  const std::int64_t in[4] = {bottom.Num(), bottom.Height(), bottom.Width(), bottom.Channel()};
  const std::int64_t stride[4] = {in[1] * in[2] * in[3], in[2] * in[3], in[3], 1};
  const std::int64_t e[4] = {in[perm[0]], in[perm[1]], in[perm[2]], in[perm[3]]};
  const std::int64_t s[4] = {stride[perm[0]], stride[perm[1]], stride[perm[2]], stride[perm[3]]};
  const T* x = bottom.DataAs<T>();
  T* y = top->DataAs<T>();
  for (std::int64_t i0 = 0; i0 < e[0]; ++i0) {
    for (std::int64_t i1 = 0; i1 < e[1]; ++i1) {
      for (std::int64_t i2 = 0; i2 < e[2]; ++i2) {
        const T* row = x + i0 * s[0] + i1 * s[1] + i2 * s[2];
        for (std::int64_t i3 = 0; i3 < e[3]; ++i3) *y++ = row[i3 * s[3]];
      }
    }
  }
}

}  // namespace

Status TransposeLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&perm_[0], &perm_[1], &perm_[2], &perm_[3]});
  return kOk;
}

Status TransposeLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  bool seen[4] = {false, false, false, false};
  for (std::int32_t p : perm_) {
    // The range test comes first so that seen is not indexed out of bounds. A repeated axis such
    // as 0 0 1 2 is refused as well, because it would drop another axis and change the element
    // count.
    if (p < 0 || p > 3 || seen[p]) {
      NoteFailure("%d %d %d %d is not an order of the axes 0 to 3", perm_[0], perm_[1], perm_[2],
                  perm_[3]);
      return kSizeMismatch;
    }
    seen[p] = true;
  }
  const Blob& b = *bottom_blob_;
  const std::int32_t in[4] = {b.Num(), b.Height(), b.Width(), b.Channel()};
  const Status status = PublishTop(store, in[perm_[0]], in[perm_[1]], in[perm_[2]], in[perm_[3]],
                                   b.DataType(), b.Fl(), b.NumDims(), IsConstant() ? 1 : 0);
  if (status != kOk) return status;
  return IsConstant() ? Forward() : kOk;
}

Status TransposeLayer::Forward() {
  const Blob& b = *bottom_blob_;
  // An empty bottom may have no memory, as the copy loops then do nothing.
  if (b.Count() > 0 && (b.Data() == nullptr || top_blob_->Data() == nullptr)) {
    return kMemoryMissing;
  }
  // The copy writes as many elements as the bottom holds, so a smaller top would be overrun.
  if (top_blob_->Count() < b.Count()) return kSizeMismatch;
  return DispatchType(b.DataType(), kTypeMismatch, [&](auto tag) {
    Permute<decltype(tag)>(b, perm_, top_blob_);
    return kOk;
  });
}

void TransposeLayer::CheckParam() {
  std::int32_t negative = 0;
  for (std::int32_t p : perm_) negative += p < 0 ? 1 : 0;
  ReportParamChecks(layer_name_, {{negative <= 1, "neg_count <= 1"}});
}

}  // namespace ferrolin
