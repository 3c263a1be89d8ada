/*
 * Adds two blobs element by element into a float top, undoing each one's fraction length first.
 * Setup verifies that the bottoms match and shapes the top; Forward relies on this, since it takes
 * type and count from the first bottom alone. When both inputs are constant, Setup runs Forward
 * itself.
 */
#include "ferrolin/layers/eltwise_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/op/affine_kernel.h"

namespace ferrolin {

namespace {

// Handles elements [from, n), so it can do a whole blob or just the tail left by the block kernel.
// st counts only when scale_top is set.
template <typename T>
void ScaledSum(const T* a, const T* b, float* y, std::int32_t from, std::int32_t n, float sa,
               float sb, float st, bool scale_top, bool relu) {
  for (std::int32_t i = from; i < n; ++i) {
    float r = static_cast<float>(a[i]) * sa + static_cast<float>(b[i]) * sb;
    if (scale_top) r = r * st;
    if (relu && r < 0.0f) r = 0.0f;
    y[i] = r;
  }
}

}  // namespace

Status EltwiseLayer::ParseParam(const std::string& line) {
  PairInputLayer::ParseParam(line);
  out_elem_size_ = declared_type_;
  top_blob_->SetConvertedElemSize(out_elem_size_);
  return kOk;
}

Status EltwiseLayer::Setup(const StoreHolder& store) {
  const Status fits = CheckSecondBottom(true);
  if (fits != kOk) return fits;
  const Status status = ShapeTop(store, top_blob_name_ + "_output", 4, IsConstant() ? 1 : 0);
  if (status != kOk) return status;
  // The buffers must be shaped before this call, because folding writes the result straight into
  // the top.
  return IsConstant() ? Forward() : kOk;
}

Status EltwiseLayer::Forward() {
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  const std::int32_t n = a.Count();
  if (n == 0) return kOk;
  if (a.Data() == nullptr || b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  // A fraction length of 3 gives 1/8, so a stored 12 counts as 1.5.
  const float sa = Pow2(-a.Fl());
  const float sb = Pow2(-b.Fl());
  const float st = Pow2(top_blob_->Fl());
  float* y = top_blob_->DataAs<float>();
  switch (a.DataType()) {
    case 1:
      ScaledSum(a.DataAs<std::int8_t>(), b.DataAs<std::int8_t>(), y, 0, n, sa, sb, st, false,
                with_relu_);
      break;
    case 2:
      ScaledSum(a.DataAs<std::int16_t>(), b.DataAs<std::int16_t>(), y, 0, n, sa, sb, st, false,
                with_relu_);
      break;
    case 4: {
      const float* fa = a.DataAs<float>();
      const float* fb = b.DataAs<float>();
      // With both fraction lengths 0 the scales are 1, so the multiplications can be left out.
      if (out_elem_size_ == 4 && a.Fl() == 0 && b.Fl() == 0) {
        for (std::int32_t i = 0; i < n; ++i) {
          float r = fa[i] + fb[i];
          if (with_relu_ && r < 0.0f) r = 0.0f;
          y[i] = r;
        }
      } else if (out_elem_size_ == 4) {
        ScaledSum(fa, fb, y, 0, n, sa, sb, st, false, with_relu_);
      } else {
        // Whole blocks of 16 on the vector kernel, the rest one by one.
        const std::int32_t m = n / 16 * 16;
        const auto count = static_cast<size_t>(m);
        AffineBlockKernel()({fa, count}, {fb, count}, {y, count}, with_relu_, sa, sb, st, 1.0f);
        // Starts where the blocks ended: for n = 35, m is 32 and elements 32 to 34 are done here,
        // with the same scaling by st.
        ScaledSum(fa, fb, y, m, n, sa, sb, st, true, with_relu_);
      }
      break;
    }
    default:
      break;
  }
  return kOk;
}

void EltwiseLayer::CheckParam() {
  const std::int32_t t = out_elem_size_;
  const bool ok = (t == 1 || t == 2 || t == 4) && !layer_name_.empty() &&
                  !top_blob_name_.empty() && bottom_blob_names_.size() == 2 &&
                  (t == 4 || fl_layer_out_ != 0);
  if (ok) return;
  Diag(kDiagError, "%s parameters error.", layer_name_.c_str());
  Diag(kDiagError, "top = %d", t);
}

}  // namespace ferrolin
