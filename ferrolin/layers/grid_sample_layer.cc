/*
 * Computes each output pixel as a weighted mix of four neighbouring input pixels at a position
 * read from a second blob. BindBottom finds both inputs, Setup derives the top's shape from the
 * grid, and Forward turns grid values into pixel coordinates, applies the padding rule to the
 * corner indices and blends. The mode, the corner alignment and the data types are tested in
 * Forward, not in Setup, so an unsupported combination is refused only when the layer runs.
 */
#include "ferrolin/layers/grid_sample_layer.h"

#include <cmath>
#include <cstdlib>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

namespace {

enum class Padding { kZeros, kBorder, kMirror };

std::int32_t Clamp(std::int32_t v, std::int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Reflects v into 0 .. n - 1 (edge pixels not repeated).
std::int32_t Mirror(std::int32_t v, std::int32_t n) {
  // A size of 1 would make the period 0 and the remainder below undefined.
  if (n <= 1) return 0;
  // The pattern repeats after a walk to the far edge and back. For n = 4 the period is 6: -1 gives
  // 1, 4 gives 6 - 4 = 2 and 5 gives 1.
  const std::int32_t period = 2 * (n - 1);
  v = std::abs(v) % period;
  return v < n ? v : period - v;
}

}  // namespace

GrdiSampleLayer::GrdiSampleLayer() : top_blob_(new Blob()) {}

GrdiSampleLayer::~GrdiSampleLayer() { delete top_blob_; }

Status GrdiSampleLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  reader.Word(&mode_);
  reader.Word(&padding_mode_);
  reader.Flag(&align_corners_);
  reader.Word(&input_blob_name_);
  reader.Word(&grid_blob_name_);
  reader.Word(&top_blob_name_);
  return kOk;
}

Status GrdiSampleLayer::BindBottom(const StoreHolder& store) {
  // The member of the same name hides the free function, so the qualification is needed to reach
  // it.
  Status status = ferrolin::BindBottom(store, BindMessage::kBottomError, layer_name_,
                                       input_blob_name_, &input_blob_);
  if (status != kOk) return status;
  grid_blob_ = store->GetBlob(grid_blob_name_ + "_output");
  if (grid_blob_ == nullptr) {
    Diag(kDiagError, "%s grid error name = %s", layer_name_.c_str(), grid_blob_name_.c_str());
    return kNotFound;
  }
  top_blob_->SetOwner(this, 0);
  return kOk;
}

Status GrdiSampleLayer::Setup(const StoreHolder& store) {
  if (input_blob_ == nullptr || grid_blob_ == nullptr) return kNotFound;
  const Blob& in = *input_blob_;
  const Blob& grid = *grid_blob_;
  // Width 2 holds the x and y of a position. Grid items beyond the input's count are accepted and
  // not read, as Forward runs over the input's items.
  if (grid.Width() != 2 || grid.Num() < in.Num()) {
    NoteFailure("the grid is %d x %d x %d x %d (n, h, w, c); it needs width 2 and at least the "
                "input's %d items",
                grid.Num(), grid.Height(), grid.Width(), grid.Channel(), in.Num());
    return kSizeMismatch;
  }
  if (Blob::ShapeBytes(in.Num(), grid.Channel(), grid.Height(), in.Channel(), in.DataType()) < 0) {
    NoteFailure("a top of %d x %d x %d x %d is larger than a blob can be", in.Num(),
                grid.Channel(), grid.Height(), in.Channel());
    return kSizeMismatch;
  }
  // The grid's channels become the top's rows and its height the top's columns: a 1 x 5 x 2 x 3
  // grid gives a top 3 high and 5 wide.
  top_blob_->Reshape(in.Num(), grid.Channel(), grid.Height(), in.Channel(), in.DataType(), in.Fl(),
                     in.NumDims(), 0);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

Status GrdiSampleLayer::Forward() {
  const Blob& in = *input_blob_;
  const Blob& grid = *grid_blob_;
  Blob& top = *top_blob_;
  if (mode_ != "bilinear" || align_corners_ || in.DataType() != 4 || grid.DataType() != 4) {
    return kTypeMismatch;
  }
  if (top.Count() == 0) return kOk;
  if (in.Data() == nullptr || grid.Data() == nullptr || top.Data() == nullptr) {
    return kMemoryMissing;
  }
  const Padding padding = padding_mode_ == "zeros"    ? Padding::kZeros
                          : padding_mode_ == "border" ? Padding::kBorder
                                                      : Padding::kMirror;
  const std::int32_t ih = in.Height(), iw = in.Width(), c = in.Channel();
  const std::int32_t oh = top.Height(), ow = top.Width();
  const std::int32_t gw = grid.Width(), gc = grid.Channel();
  const std::int64_t grid_image = static_cast<std::int64_t>(grid.Height()) * gw * gc;
  float* out = top.DataAs<float>();
  // n is 64-bit so that the item offsets computed from it below are too.
  for (std::int64_t n = 0; n < top.Num(); ++n) {
    const float* image = in.DataAs<float>() + n * ih * iw * c;
    const float* g = grid.DataAs<float>() + n * grid_image;
    for (std::int32_t i = 0; i < oh; ++i) {
      for (std::int32_t j = 0; j < ow; ++j) {
        // For that 1 x 5 x 2 x 3 grid, the output pixel at row 1, column 2 takes x from element (2
        // * 2 + 0) * 3 + 1 = 13 and y from element (2 * 2 + 1) * 3 + 1 = 16.
        const float gx = g[(static_cast<std::int64_t>(j) * gw + 0) * gc + i];
        const float gy = g[(static_cast<std::int64_t>(j) * gw + 1) * gc + i];
        // Far-off and non-finite positions are pulled in first so that the
        // corner indices stay integers (NaN lands on the left edge).
        const float ix = std::fmin(std::fmax((gx + 1.0f) / 2.0f * static_cast<float>(iw) - 0.5f, -2.0f),
                                   static_cast<float>(iw) + 1.0f);
        const float iy = std::fmin(std::fmax((gy + 1.0f) / 2.0f * static_cast<float>(ih) - 0.5f, -2.0f),
                                   static_cast<float>(ih) + 1.0f);
        // floor, unlike a plain cast, rounds negative positions down, which keeps fx and fy in [0,
        // 1). With iw = 4, gx = -1 gives ix = -0.5, so x0 = -1 and fx = 0.5, halfway between the
        // outside and pixel 0.
        const auto x0 = static_cast<std::int32_t>(std::floor(ix));
        const auto y0 = static_cast<std::int32_t>(std::floor(iy));
        const float fx = ix - static_cast<float>(x0);
        const float fy = iy - static_cast<float>(y0);
        std::int32_t xa = x0, xb = x0 + 1, ya = y0, yb = y0 + 1;
        if (padding == Padding::kBorder) {
          xa = Clamp(xa, iw - 1);
          xb = Clamp(xb, iw - 1);
          ya = Clamp(ya, ih - 1);
          yb = Clamp(yb, ih - 1);
        } else if (padding == Padding::kMirror) {
          xa = Mirror(xa, iw);
          xb = Mirror(xb, iw);
          ya = Mirror(ya, ih);
          yb = Mirror(yb, ih);
        }
        const auto at = [&](std::int32_t y, std::int32_t x) -> const float* {
          // Under zero padding this is where outside corners are caught; the null pointer makes
          // them count as 0 in the blend.
          if (y < 0 || y >= ih || x < 0 || x >= iw) return nullptr;
          return image + (static_cast<std::int64_t>(y) * iw + x) * c;
        };
        const float* paa = at(ya, xa);
        const float* pab = at(ya, xb);
        const float* pba = at(yb, xa);
        const float* pbb = at(yb, xb);
        for (std::int32_t k = 0; k < c; ++k) {
          const float vaa = paa != nullptr ? paa[k] : 0.0f;
          const float vab = pab != nullptr ? pab[k] : 0.0f;
          const float vba = pba != nullptr ? pba[k] : 0.0f;
          const float vbb = pbb != nullptr ? pbb[k] : 0.0f;
          // The four weights add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and
          // 0.125. They are not rescaled when a corner is missing, so zero padding fades towards 0
          // at the border.
          out[k] = (vaa * (1.0f - fx) + vab * fx) * (1.0f - fy) + (vba * (1.0f - fx) + vbb * fx) * fy;
        }
        out += c;
      }
    }
  }
  return kOk;
}

}  // namespace ferrolin
