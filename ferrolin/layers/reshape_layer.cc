/*
 * Gives the bottom's elements a new shape without reordering them. Setup resolves kept and
 * inferred extents, refuses a shape with a different element count, and publishes the top. Forward
 * is then a plain copy of the whole blob. When the layer is constant, Setup runs Forward itself,
 * so the top is filled before the first regular pass.
 */
#include "ferrolin/layers/reshape_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/layers/flatten_layer.h"

namespace ferrolin {

Status ReshapeLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&shape_[0], &shape_[1], &shape_[2], &shape_[3]});
  return kOk;
}

std::int32_t ReshapeLayer::NegativeCount() const {
  std::int32_t n = 0;
  for (std::int32_t d : shape_) n += d < 0 ? 1 : 0;
  return n;
}

Status ReshapeLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  if (NegativeCount() > 1) {
    CheckParam();
    return kSizeMismatch;
  }
  // Widened to 64 bits so that the products below are not formed in 32.
  const std::int64_t in[4] = {b.Num(), b.Height(), b.Width(), b.Channel()};
  const std::int64_t total = in[0] * in[1] * in[2] * in[3];
  std::int64_t out[4];
  std::int64_t known = 1;
  int inferred = -1;
  for (int k = 0; k < 4; ++k) {
    const std::int32_t d = shape_[k];
    if (d < 0) {
      inferred = k;
      // A placeholder that is replaced once the product of the other extents is known.
      out[k] = 0;
      continue;
    }
    out[k] = d == 0 ? in[k] : d;
    known *= out[k];
    // Stops before the product can overflow. Later entries of out are then unset, which is why the
    // test below checks known first and short-circuits.
    if (known > kMaxBlobBytes) break;
  }
  // With 120 elements and known = 8 the inferred extent is 15. With known = 7 the division gives
  // 17, and 17 * 7 = 119 fails the count test below, so a remainder is refused. The zero case
  // avoids dividing by 0.
  if (inferred >= 0 && known <= kMaxBlobBytes) out[inferred] = known == 0 ? 0 : total / known;
  if (known > kMaxBlobBytes || out[0] * out[1] * out[2] * out[3] != total) {
    NoteFailure("the %lld elements of %d x %d x %d x %d (n, h, w, c) do not fill the shape %d %d %d %d",
                static_cast<long long>(total), b.Num(), b.Height(), b.Width(), b.Channel(),
                shape_[0], shape_[1], shape_[2], shape_[3]);
    return kSizeMismatch;
  }
  // A constant layer needs a buffer of its own, because Forward writes the top during Setup.
  const std::int32_t alloc = IsConstant() ? 1 : 0;
  const Status status =
      PublishTop(store, static_cast<std::int32_t>(out[0]), static_cast<std::int32_t>(out[1]),
                 static_cast<std::int32_t>(out[2]), static_cast<std::int32_t>(out[3]),
                 b.DataType(), b.Fl(), b.NumDims(), alloc);
  if (status != kOk) return status;
  return IsConstant() ? Forward() : kOk;
}

Status ReshapeLayer::Forward() {
  const std::int32_t type = bottom_blob_->DataType();
  if (type != 1 && type != 2 && type != 4) return kTypeMismatch;
  return CopyWholeBlob(*bottom_blob_, top_blob_);
}

void ReshapeLayer::CheckParam() {
  ReportParamChecks(layer_name_, {{NegativeCount() <= 1, "neg_count <= 1"}});
}

}  // namespace ferrolin
