/*
 * Doubles the height and width of an image, using index tables that Setup fills and Forward passes
 * to the shared resampling kernels. NEAREST repeats pixels, BILINEAR clamps positions to the
 * image, and LINEAR lets them run past the border. The tables depend on the bottom's shape, so a
 * reshaped bottom needs Setup before the next Forward.
 */
#include "ferrolin/layers/upsample_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

// A mismatch is reported but is not an error for the caller: the layer name replaces the top name.
std::string ResampleTopName(const std::string& layer, const std::string& top) {
  if (layer == top) return top;
  Diag(kDiagError, "ERROR!! layer_name top_name should same %s, %s!!", layer.c_str(), top.c_str());
  return layer;
}

namespace {

// For two inputs and four outputs the positions are -0.25, 0.25, 0.75 and 1.25. Clamped, they
// store indices 0, 0, 0, 1 with fractions 0, 0.25, 0.75, 0. Unclamped, they store -1, 0, 0, 1 with
// fractions 0.75, 0.25, 0.75, 0.25, so a kernel reading them must handle neighbours at -1 and at
// in.
void BuildHalfPixelAxis(ResampleAxis* axis, std::int32_t in, std::int32_t out, bool clamp) {
  axis->Clear();
  for (std::int32_t o = 0; o < out; ++o) {
    const auto p = static_cast<float>((o + 0.5) * 0.5 - 0.5);
    auto s = static_cast<std::int32_t>(std::floor(p));
    float f = p - static_cast<float>(s);
    if (clamp && s < 0) {
      s = 0;
      f = 0.0f;
    }
    if (clamp && s >= in - 1) {
      s = in - 1;
      f = 0.0f;
    }
    axis->Add(s, f);
  }
}

}  // namespace

Status UpSampleLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  reader.Word(&mode_);
  if (mode_ != "NEAREST" && mode_ != "LINEAR" && mode_ != "BILINEAR") mode_ = "NEAREST";
  top_blob_name_ = ResampleTopName(layer_name_, top_blob_name_);
  return kOk;
}

Status UpSampleLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  // Doubling in 64 bits cannot overflow, so the limit is checked on the true size before it is
  // narrowed to int32.
  const std::int64_t h = 2 * static_cast<std::int64_t>(b.Height());
  const std::int64_t w = 2 * static_cast<std::int64_t>(b.Width());
  if (h > kMaxResampleExtent || w > kMaxResampleExtent) {
    NoteFailure("%lld x %lld leaves the extents of at most %d", static_cast<long long>(h),
                static_cast<long long>(w), kMaxResampleExtent);
    return kSizeMismatch;
  }
  const Status status = PublishTop(store, b.Num(), static_cast<std::int32_t>(h),
                                   static_cast<std::int32_t>(w), b.Channel(), b.DataType(),
                                   b.Fl(), b.NumDims(), 0);
  if (status != kOk) return status;
  if (mode_ == "NEAREST") {
    rows_.Clear();
    cols_.Clear();
    // Integer division repeats each source index twice: 0, 0, 1, 1 for two rows.
    for (std::int32_t y = 0; y < h; ++y) rows_.Add(y / 2, 0.0f);
    for (std::int32_t x = 0; x < w; ++x) cols_.Add(x / 2, 0.0f);
    // Each output column is its own run of length 1, so the runs add up to the output width.
    runs_.assign(static_cast<size_t>(w), 1);
  } else {
    const bool clamp = mode_ == "BILINEAR";
    BuildHalfPixelAxis(&rows_, b.Height(), static_cast<std::int32_t>(h), clamp);
    BuildHalfPixelAxis(&cols_, b.Width(), static_cast<std::int32_t>(w), clamp);
  }
  return kOk;
}

Status UpSampleLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  // This catches a top whose shape no longer fits the tables, before a kernel indexes with them.
  if (rows_.index.size() != static_cast<size_t>(t.Height()) ||
      cols_.index.size() != static_cast<size_t>(t.Width())) {
    return kSizeMismatch;
  }
  return DispatchType(b.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    if (mode_ == "NEAREST") {
      ResampleNearest(b.DataAs<T>(), t.DataAs<T>(), b.Num(), b.Height(), b.Width(), b.Channel(),
                      rows_.index, cols_.index, runs_);
    } else {
      // The last argument is true only for LINEAR, whose tables may hold indices outside the
      // image.
      ResampleLinear(b.DataAs<T>(), t.DataAs<T>(), b.Num(), b.Height(), b.Width(), b.Channel(),
                     rows_, cols_, mode_ == "LINEAR");
    }
    return kOk;
  });
}

}  // namespace ferrolin
