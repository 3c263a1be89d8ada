/*
 * Applies one named binary operator to two float blobs, stretching extents of 1 so that the shapes
 * meet. The calls build on each other: ParseParam keeps the names, LoadWeights binds the operands
 * and picks the kernel and gradient callables, Setup fixes the aligned shapes and sizes the
 * buffers, and Forward runs the chosen kernel. The kernels share one checked loop, which reads an
 * operand either in place or from its expansion buffer. When gradients are wanted, Forward also
 * copies the operands and clears the gradient blobs, and Backward works from those copies and from
 * the shapes Setup kept.
 */
#include "ferrolin/layers/onnx_op2_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/layers/layer_protocol.h"
#include "ferrolin/layers/loss_layer.h"

namespace ferrolin {
namespace {

// The quiet NaN with its sign bit set that a division by zero gives.
float DivisionByZero() {
  const std::uint32_t bits = 0xFFC00000u;
  float value;
  // Copying the bytes gives the exact bit pattern; reading the integer through a float pointer
  // would break the aliasing rules.
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

bool Compatible(std::int32_t a, std::int32_t b) { return a == b || a == 1 || b == 1; }

bool Broadcastable(const Op2Shape& a, const Op2Shape& b) {
  return Compatible(a.n, b.n) && Compatible(a.h, b.h) && Compatible(a.w, b.w) &&
         Compatible(a.c, b.c);
}

}  // namespace

// Places the counted extents, in n, c, h, w order, so that they end at position `dims`; positions
// past it stay 1. With dims 4, a one-dimensional blob of 5 becomes (1, 1, 1, 5). With dims 3, a
// (3, 4) blob becomes (1, 3, 4, 1). Both operands must be aligned with the same dims for their
// extents to be comparable.
Op2Shape AlignOp2Shape(const Blob& blob, std::int32_t dims) {
  const std::int32_t counted[4] = {blob.Num(), blob.Channel(), blob.Height(), blob.Width()};
  const std::int32_t d = std::clamp(blob.NumDims(), 1, 4);
  // The lower bound d keeps total - d from going negative when a caller asks for fewer dimensions
  // than the blob has.
  const std::int32_t total = std::clamp(dims, d, 4);
  std::int32_t aligned[4] = {1, 1, 1, 1};
  for (std::int32_t i = 0; i < d; ++i) aligned[total - d + i] = counted[i];
  return Op2Shape{aligned[0], aligned[1], aligned[2], aligned[3]};
}

// Both callables start out as ones that report kTypeMismatch, so a call before an operator is
// chosen returns a status instead of throwing from an empty std::function.
OnnxOp2::OnnxOp2() : top_blob_(new Blob()), diff_blob1_(new Blob()), diff_blob2_(new Blob()) {
  forward_fn_ = [] { return kTypeMismatch; };
  backward_fn_ = [](const std::vector<Blob*>&, Status* status) {
    if (status != nullptr) *status = kTypeMismatch;
    return std::vector<Edge>();
  };
}

// The operand copies may still be null, which delete accepts. The bottoms are only borrowed and
// are left alone.
OnnxOp2::~OnnxOp2() {
  delete top_blob_;
  delete diff_blob1_;
  delete diff_blob2_;
  delete bottom_copy1_;
  delete bottom_copy2_;
}

Status OnnxOp2::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  // The first word is the layer type, which is read only to step past it.
  cursor.ReadWord();
  layer_name_ = cursor.ReadWord();
  op_name_ = cursor.ReadWord();
  bottom_blob_names_.clear();
  bottom_blob_names_.push_back(cursor.ReadWord());
  bottom_blob_names_.push_back(cursor.ReadWord());
  top_blob_name_ = cursor.ReadWord();
  out_elem_size_ = cursor.ReadInt();
  top_fl_ = cursor.ReadInt();
  top_type_ = 4;
  top_blob_->SetConvertedElemSize(out_elem_size_);
  return kOk;
}

// Must follow ParseParam, whose names it binds and whose operator name it looks up. Nothing is
// written to `consumed` when the bind fails.
Status OnnxOp2::LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store) {
  (void)weights;
  top_blob_->SetOwner(this, 0);
  bottom_blobs_.clear();
  const Status bound =
      BindBottoms(store, BindMessage::kOperator, layer_name_, bottom_blob_names_, &bottom_blobs_);
  if (bound != kOk) return bound;
  SetConstant(AllConstant(bottom_blobs_));
  *consumed = 0;
  // The kernels read both operands as floats.
  if (bottom_blobs_[0]->DataType() != top_type_ || bottom_blobs_[1]->DataType() != 4) {
    Diag(kDiagError, "OnnxOp2: %s not support data type convert.", layer_name_.c_str());
    return kTypeMismatch;
  }
  struct Op {
    const char* name;
    Status (OnnxOp2::*kernel)();
    GradOp grad;
  };
  // Names are matched exactly, including case. A row with kNone leaves backward_fn_ as it was,
  // which after construction is the callable that reports kTypeMismatch.
  static const Op kOps[] = {
      {"Sum", &OnnxOp2::SumKernel, GradOp::kSum},
      {"Pow", &OnnxOp2::PowKernel, GradOp::kNone},
      {"Sub", &OnnxOp2::SubKernel, GradOp::kNone},
      {"Div", &OnnxOp2::DivKernel, GradOp::kDiv},
      {"Mul", &OnnxOp2::MulKernel, GradOp::kMul},
      {"Equal", &OnnxOp2::EqualKernel, GradOp::kNone},
      {"Greater", &OnnxOp2::GreaterKernel, GradOp::kNone},
      {"Less", &OnnxOp2::LessKernel, GradOp::kNone},
      {"Max", &OnnxOp2::MaxKernel, GradOp::kNone},
      {"Min", &OnnxOp2::MinKernel, GradOp::kNone},
      {"Mean", &OnnxOp2::MeanKernel, GradOp::kNone},
  };
  for (const Op& op : kOps) {
    if (op_name_ != op.name) continue;
    auto kernel = op.kernel;
    // The callable holds `this`, so it must not be called after the layer is gone.
    forward_fn_ = [this, kernel] { return (this->*kernel)(); };
    if (op.grad != GradOp::kNone) {
      const GradOp grad = op.grad;
      backward_fn_ = [this, grad](const std::vector<Blob*>& grads, Status* status) {
        return BackwardOp(grad, grads, status);
      };
    }
    return kOk;
  }
  Diag(kDiagError, "OP2: %s not supported", op_name_.c_str());
  return kTypeMismatch;
}

// Needs the bound operands. For (5) against (2, 3, 4, 5), dims is 4, the first operand aligns to
// (1, 1, 1, 5) and the top becomes (2, 3, 4, 5). Only the first operand, with 5 elements against
// 120, then gets an expansion buffer.
Status OnnxOp2::Setup(const StoreHolder& store) {
  if (bottom_blobs_.size() != 2) return kNotFound;
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  const std::int32_t dims = std::clamp(std::max(a.NumDims(), b.NumDims()), 1, 4);
  const Op2Shape sa = AlignOp2Shape(a, dims);
  const Op2Shape sb = AlignOp2Shape(b, dims);
  aligned_ = {sa, sb};
  // The kernel of a constant layer runs within Setup, so its top needs memory already here.
  const std::int32_t alloc = IsConstant() ? 1 : 0;
  // A later Setup starts afresh: no buffer sized for an earlier shape stays.
  broadcast_ = 0;
  for (Blob& e : expand_blobs_) e.Release();
  if (sa == sb) {
    top_blob_->Reshape(sa.n, sa.h, sa.w, sa.c, top_type_, top_fl_, dims, alloc);
  } else {
    // Any difference in shape broadcasts, even between equal element
    // counts: (3, 1) against (1, 3) is the 3 x 3 table, never a pairing by
    // position.
    if (!Broadcastable(sa, sb)) {
      top_blob_->Reshape(a.Num(), a.Height(), a.Width(), a.Channel(), top_type_, top_fl_,
                         a.NumDims(), alloc);
      Diag(kDiagError, "%s broadcast ERROR!", layer_name_.c_str());
      return kNotFound;
    }
    const Op2Shape out{std::max(sa.n, sb.n), std::max(sa.c, sb.c), std::max(sa.h, sb.h),
                       std::max(sa.w, sb.w)};
    top_blob_->Reshape(out.n, out.h, out.w, out.c, top_type_, top_fl_, dims, alloc);
    broadcast_ = 1;
    for (size_t i = 0; i < 2; ++i) {
      // Extents can only grow towards the output, so a non-empty operand with the same count
      // already has the output's shape and is read in place.
      if (aligned_[i].Count() == out.Count()) continue;
      const Status status =
          expand_blobs_[i].AllocateZero(out.n, out.h, out.w, out.c, top_type_, top_fl_, 4, 0);
      if (status != kOk) return status;
    }
  }
  // An empty top may have no data pointer; only a top with elements needs one.
  if (alloc == 1 && top_blob_->Count() > 0 && top_blob_->Data() == nullptr) return kMemoryMissing;
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  if (IsConstant()) forward_fn_();
  return kOk;
}

Status OnnxOp2::Forward() {
  if (bottom_blobs_.size() != 2) return kNotFound;
  if (RequiresGrad()) {
    Blob* copies[2] = {nullptr, nullptr};
    Blob* diffs[2] = {diff_blob1_, diff_blob2_};
    for (size_t i = 0; i < 2; ++i) {
      // Each gradient blob takes its operand's own shape, not the top's, because the gradients of
      // stretched elements are summed back into it.
      if (diffs[i]->ReshapeLike(*bottom_blobs_[i], false) != kOk) return kMemoryMissing;
      // The broadcast branch of BackwardOp adds to what is there, and the clearing is done here,
      // not there.
      diffs[i]->Zero();
    }
    // The copies are refreshed on every recorded pass: Backward must see the
    // operands of this step, not of the first one.
    if (bottom_copy1_ == nullptr) bottom_copy1_ = new Blob();
    if (bottom_copy2_ == nullptr) bottom_copy2_ = new Blob();
    copies[0] = bottom_copy1_;
    copies[1] = bottom_copy2_;
    for (size_t i = 0; i < 2; ++i) {
      if (copies[i]->CloneFrom(*bottom_blobs_[i]) != kOk) return kMemoryMissing;
    }
  }
  return forward_fn_();
}

// Checks neither shapes nor pointers; RunElementwise does that before it gets here. For (5)
// against (2, 3, 4, 5), top cell n = 1, h = 2, w = 3 starts at ((1 * 4 + 2) * 5 + 3) * 3 = 99, and
// its three channels all take source element 3.
void OnnxOp2::ExpandOperand(int i) {
  Blob& dst = expand_blobs_[static_cast<size_t>(i)];
  const Blob& src_blob = *bottom_blobs_[static_cast<size_t>(i)];
  const Op2Shape s = AlignOp2Shape(src_blob, top_blob_->NumDims());
  const std::int32_t n0 = top_blob_->Num(), h0 = top_blob_->Height(), w0 = top_blob_->Width(),
                     c0 = top_blob_->Channel();
  const float* src = src_blob.DataAs<float>();
  float* out = dst.DataAs<float>();
  for (std::int32_t x = 0; x < n0; ++x) {
    const std::int32_t xs = s.n == 1 ? 0 : x;
    for (std::int32_t y = 0; y < h0; ++y) {
      const std::int32_t ys = s.h == 1 ? 0 : y;
      for (std::int32_t z = 0; z < w0; ++z) {
        const std::int32_t zs = s.w == 1 ? 0 : z;
        // Data lies in n, h, w, c order, although the shapes are aligned in n, c, h, w order. The
        // offset is computed in 64 bits.
        float* d = out + ((static_cast<std::int64_t>(x) * h0 + y) * w0 + z) * c0;
        const float* row = src + ((static_cast<std::int64_t>(xs) * s.h + ys) * s.w + zs) * s.c;
        if (s.c == 1) {
          std::fill(d, d + c0, row[0]);
        } else {
          // The operand's channel extent equals the top's here, so the whole run of channels is
          // contiguous in both.
          std::copy(row, row + c0, d);
        }
      }
    }
  }
}

const float* OnnxOp2::GetOperand(int i) {
  Blob& e = expand_blobs_[static_cast<size_t>(i)];
  // Without a usable expansion buffer the operand's own data is returned, so the caller must know
  // that it holds enough elements. The buffer is refilled on each call because the operand's
  // values may have changed.
  if (broadcast_ != 0 && e.Data() != nullptr && e.Count() == top_blob_->Count()) {
    ExpandOperand(i);
    return e.DataAs<float>();
  }
  return bottom_blobs_[static_cast<size_t>(i)]->DataAs<float>();
}

// Runs f over every top position. All size, shape and pointer checks come before the GetOperand
// calls, because expanding an operand already reads and writes through those pointers.
template <class F>
Status OnnxOp2::RunElementwise(F f) {
  if (bottom_blobs_.size() != 2) return kNotFound;
  const std::int32_t count = top_blob_->Count();
  // An empty top succeeds before any pointer is looked at.
  if (count == 0) return kOk;
  // An operand read in place must hold the top's count (an expansion that
  // could not be had leaves it shorter).
  const Blob& top = *top_blob_;
  for (size_t i = 0; i < 2; ++i) {
    const Blob& e = expand_blobs_[i];
    // This is the same test GetOperand makes. The two must stay alike, or the checks below would
    // cover a different buffer from the one read.
    const bool expanded = broadcast_ != 0 && e.Data() != nullptr && e.Count() == count;
    if (!expanded && bottom_blobs_[i]->Count() < count) return kMemoryMissing;
    if (bottom_blobs_[i]->Data() == nullptr) return kMemoryMissing;
    // An operand reshaped since Setup may no longer stretch to the top.
    const Op2Shape s = AlignOp2Shape(*bottom_blobs_[i], top.NumDims());
    if (expanded && !((s.n == 1 || s.n == top.Num()) && (s.c == 1 || s.c == top.Channel()) &&
                      (s.h == 1 || s.h == top.Height()) && (s.w == 1 || s.w == top.Width()))) {
      return kSizeMismatch;
    }
  }
  if (top_blob_->Data() == nullptr) return kMemoryMissing;
  const float* a = GetOperand(0);
  const float* b = GetOperand(1);
  float* y = top_blob_->DataAs<float>();
  for (std::int32_t k = 0; k < count; ++k) y[k] = f(a[k], b[k]);
  return kOk;
}

Status OnnxOp2::SumKernel() { return RunElementwise([](float a, float b) { return a + b; }); }

Status OnnxOp2::SubKernel() { return RunElementwise([](float a, float b) { return a - b; }); }

Status OnnxOp2::MulKernel() {
  if (out_elem_size_ == 4) return RunElementwise([](float a, float b) { return a * b; });
  // The top carries fixed-point values: the product moves to its fraction
  // length.
  const float m = Pow2(
      FlDifference(std::int64_t{top_blob_->Fl()} - bottom_blobs_[0]->Fl() - bottom_blobs_[1]->Fl()));
  // With operand fraction lengths 4 and 5 and a top of 7, the exponent is 7 - 4 - 5 = -2, so each
  // product is multiplied by 0.25.
  return RunElementwise([m](float a, float b) { return a * b * m; });
}

Status OnnxOp2::DivKernel() {
  const float nan = DivisionByZero();
  // Any numerator over zero, of either sign, gives this NaN; 1 / 0 does not become infinity.
  return RunElementwise([nan](float a, float b) { return b == 0.0f ? nan : a / b; });
}

Status OnnxOp2::PowKernel() {
  // A negative base with a fractional exponent gives NaN, as std::pow defines.
  return RunElementwise([](float a, float b) { return std::pow(a, b); });
}

Status OnnxOp2::MeanKernel() {
  return RunElementwise([](float a, float b) { return (a + b) / 2.0f; });
}

// Comparisons with NaN are false, so the second operand wins: (NaN, 1) gives 1 and (1, NaN) gives
// NaN. MinKernel behaves the same way.
Status OnnxOp2::MaxKernel() { return RunElementwise([](float a, float b) { return a > b ? a : b; }); }

Status OnnxOp2::MinKernel() { return RunElementwise([](float a, float b) { return b > a ? a : b; }); }

Status OnnxOp2::EqualKernel() {
  // The comparison is exact, with no tolerance. NaN equals nothing, itself included, and gives 0.
  return RunElementwise([](float a, float b) { return a == b ? 1.0f : 0.0f; });
}

Status OnnxOp2::GreaterKernel() {
  return RunElementwise([](float a, float b) { return a > b ? 1.0f : 0.0f; });
}

Status OnnxOp2::LessKernel() {
  return RunElementwise([](float a, float b) { return b > a ? 1.0f : 0.0f; });
}

// `status` must not be null. An operator without a gradient reaches the default callable and ends
// with kTypeMismatch.
std::vector<Edge> OnnxOp2::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (grads.empty() || grads[0] == nullptr) {
    ReportMissingGradient();
    *status = kSizeMismatch;
    return {};
  }
  return backward_fn_(grads, status);
}

// Multiplies the incoming gradient by each operand's partial derivative and gathers the result in
// that operand's shape. It relies on a Forward that recorded gradients after the latest Setup; the
// checks compare copies, gradient blobs and aligned shapes by element count.
std::vector<Edge> OnnxOp2::BackwardOp(GradOp op, const std::vector<Blob*>& grads,
                                      Status* status) {
  const Blob& g_blob = *grads[0];
  const Op2Shape& sa = aligned_[0];
  const Op2Shape& sb = aligned_[1];
  // The aligned extents are what Setup accepted (a (5) against (2, 3, 4, 5)
  // runs along the width).
  if (!Broadcastable(sa, sb)) {
    Diag(kDiagError, "Check Shape Invalid, Can not do broadcast.");
    return {};
  }
  const std::int32_t size = g_blob.Count();
  const Blob* copies[2] = {bottom_copy1_, bottom_copy2_};
  Blob* diffs[2] = {diff_blob1_, diff_blob2_};
  for (size_t i = 0; i < 2; ++i) {
    if (copies[i] == nullptr || copies[i]->Count() != aligned_[i].Count() ||
        diffs[i]->Count() != aligned_[i].Count() || copies[i]->DataType() != 4 ||
        (aligned_[i].Count() > 0 && (copies[i]->Data() == nullptr || diffs[i]->Data() == nullptr))) {
      *status = kSizeMismatch;
      return {};
    }
  }
  // The loops index the incoming gradient by top position, so it must be float and have exactly
  // the top's element count.
  if (g_blob.DataType() != 4 || size != top_blob_->Count() || (size > 0 && g_blob.Data() == nullptr)) {
    *status = kSizeMismatch;
    return {};
  }
  const float* g = g_blob.DataAs<float>();
  const float* xa = copies[0]->DataAs<float>();
  const float* xb = copies[1]->DataAs<float>();
  float* ga = diffs[0]->DataAs<float>();
  float* gb = diffs[1]->DataAs<float>();
  // Partial derivatives at one position. For division with x = 6 and y = 2 they are 1 / 2 = 0.5
  // and -6 * 0.25 = -1.5. Sum takes the default case, where both are 1.
  auto local = [op](float x, float y, float* ka, float* kb) {
    switch (op) {
      case GradOp::kMul: *ka = y; *kb = x; break;
      case GradOp::kDiv: *ka = 1.0f / y; *kb = (-x) * std::pow(y, -2.0f); break;
      default: *ka = 1.0f; *kb = 1.0f; break;
    }
  };
  // With equal shapes each element is read once, so plain assignment is enough.
  if (sa == sb) {
    for (std::int32_t p = 0; p < size; ++p) {
      float ka, kb;
      local(xa[p], xb[p], &ka, &kb);
      ga[p] = ka * g[p];
      gb[p] = kb * g[p];
    }
  } else {
    const std::int64_t th = top_blob_->Height(), tw = top_blob_->Width(),
                       tc = top_blob_->Channel();
    // The element of an operand that top position p read, by the operand's
    // aligned extents (a stretched extent reads coordinate 0).
    auto source = [&](const Op2Shape& s, std::int64_t p) {
      // Unravels p with the channel running fastest. In a (2, 3, 4, 5) top, p = 100 gives c = 1, w
      // = 3, h = 2, n = 1; an operand aligned to (1, 1, 1, 5) then yields index 3, the element
      // ExpandOperand used there.
      const std::int64_t c = p % tc;
      const std::int64_t w = (p / tc) % tw;
      const std::int64_t h = (p / (tc * tw)) % th;
      const std::int64_t n = p / (tc * tw * th);
      const std::int64_t n1 = s.n == 1 ? 0 : n, h1 = s.h == 1 ? 0 : h, w1 = s.w == 1 ? 0 : w,
                         c1 = s.c == 1 ? 0 : c;
      return ((n1 * s.h + h1) * s.w + w1) * s.c + c1;
    };
    // An empty top never enters the loop, so the divisions by its extents never see a zero.
    for (std::int64_t p = 0; p < size; ++p) {
      const std::int64_t ia = source(sa, p);
      const std::int64_t ib = source(sb, p);
      float ka, kb;
      local(xa[ia], xb[ib], &ka, &kb);
      // Several top positions can read one operand element, and their gradients must add up: in
      // the (5) against (2, 3, 4, 5) case each of the 5 elements collects 120 / 5 = 24 terms.
      ga[ia] += ka * g[p];
      gb[ib] += kb * g[p];
    }
  }
  *status = kOk;
  // Each edge pairs a bottom with a gradient blob that this layer owns and clears again at the
  // next recorded Forward.
  return {Edge(bottom_blobs_[0], diff_blob1_), Edge(bottom_blobs_[1], diff_blob2_)};
}

}  // namespace ferrolin
