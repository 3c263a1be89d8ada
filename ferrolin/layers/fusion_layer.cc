/*
 * Adds a vector row to each position of a map through one shared walk that hands a pair of offsets
 * to a body chosen by data type. Setup settles which types may be paired and shapes the top, and
 * Forward picks its branch from those types, so it has to follow a successful Setup. Fixed-point
 * inputs are brought to real values by their own fl before they are added.
 */
#include "ferrolin/layers/fusion_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

namespace {

struct Walk {
  std::int32_t n, p, c;
};

// Calls f with an offset into the map and the matching offset into the vector. With p = 6 and c =
// 3, item 1, position 2, channel 1 gives (1 * 6 + 2) * 3 + 1 = 25 and 1 * 3 + 1 = 4.
template <typename F>
void ForEachChannel(const Walk& w, F&& f) {
  for (std::int32_t b = 0; b < w.n; ++b) {
    for (std::int32_t p = 0; p < w.p; ++p) {
      const std::int64_t row = (static_cast<std::int64_t>(b) * w.p + p) * w.c;
      for (std::int32_t k = 0; k < w.c; ++k) f(row + k, static_cast<std::int64_t>(b) * w.c + k);
    }
  }
}

}  // namespace

Status FusionLayer::Setup(const StoreHolder& store) {
  const Status fits = CheckSecondBottom(false);
  if (fits != kOk) return fits;
  const std::int32_t type = bottom_blobs_[0]->DataType();
  const std::int32_t top = declared_type_;
  if (type == 4 ? top != 4 : (top != 4 && top != type)) {
    NoteFailure("a top of data type %d cannot be made from a bottom of data type %d", top, type);
    return kTypeMismatch;
  }
  return ShapeTop(store, layer_name_ + "_output", top, 0);
}

Status FusionLayer::Forward() {
  const Blob& a = *bottom_blobs_[0];
  const Blob& v = *bottom_blobs_[1];
  const Walk w{a.Num(), a.Height() * a.Width(), a.Channel()};
  if (a.Count() == 0) return kOk;
  if (a.Data() == nullptr || v.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const bool relu = with_relu_;
  const float sa = Pow2(-a.Fl());
  const float sb = Pow2(-v.Fl());
  const float st = Pow2(top_blob_->Fl());
  const std::int32_t top_type = top_blob_->DataType();
  return DispatchType(a.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    const T* x = a.DataAs<T>();
    const T* b = v.DataAs<T>();
    if constexpr (std::is_same_v<T, float>) {
      float* y = top_blob_->DataAs<float>();
      ForEachChannel(w, [&](std::int64_t i, std::int64_t j) {
        const float r = x[i] + b[j];
        y[i] = relu && r < 0.0f ? 0.0f : r;
      });
    } else if (top_type == 4) {
      float* y = top_blob_->DataAs<float>();
      ForEachChannel(w, [&](std::int64_t i, std::int64_t j) {
        const float r = static_cast<float>(x[i]) * sa + static_cast<float>(b[j]) * sb;
        y[i] = relu && r < 0.0f ? 0.0f : r;
      });
    } else {
      T* y = top_blob_->DataAs<T>();
      ForEachChannel(w, [&](std::int64_t i, std::int64_t j) {
        // The two bottoms may differ in fl, so each has its own scale. For example, 12 at fl 3 and
        // 20 at fl 4 give 1.5 + 1.25 = 2.75, which a top at fl 2 stores as 11.
        const float r = (static_cast<float>(x[i]) * sa + static_cast<float>(b[j]) * sb) * st;
        const T q = WriteFixed<T>(r);
        y[i] = relu && q < 0 ? T{0} : q;
      });
    }
    return kOk;
  });
}

void FusionLayer::CheckParam() {
  const std::int32_t t = declared_type_;
  std::vector<ParamCheck> checks =
      VectorChecks({t == 1 || t == 2 || t == 4, "top_type_ == 1 || top_type_ == 2 || top_type_ == 4"});
  checks.push_back({t == 4 || fl_layer_out_ != 0, "fl_layer_out_ != 0"});
  ReportParamChecks(layer_name_, checks);
}

}  // namespace ferrolin
