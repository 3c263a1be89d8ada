/*
 * Multiplies each flattened bottom sample by a float weight matrix, adds the bias, optionally
 * rectifies, and computes the gradients of that product. LoadWeights needs the bottom blob to be
 * in the store already: the bottom's shape sets the width of the weight matrix, and the weight and
 * bias records are decoded into float blobs. Setup then shapes the top, makes room for a float
 * copy of the bottom where one is needed, and chooses between the panel kernel and the plain
 * product. Forward runs the chosen product and, when gradients are wanted, keeps copies of its
 * input and output. Backward works from those copies, so it can only follow such a Forward.
 */
#include "ferrolin/layers/inner_product_layer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/net.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/weight_layout.h"
#include "ferrolin/op/mat_mul.h"

namespace ferrolin {
namespace {

// Widens count decoded values of type t to floats; false for a type the
// layer cannot read.
bool ToFloat(const void* src, std::int32_t t, std::int64_t count, float* dst) {
  // Integers are widened as they stand, with no fraction length applied: an 8-bit 64 becomes 64.0.
  // The 16-bit values are read through memcpy because the source need not be aligned for them.
  switch (t) {
    case 4: std::memcpy(dst, src, static_cast<size_t>(count) * 4); return true;
    case 2:
      for (std::int64_t i = 0; i < count; ++i) {
        std::int16_t v;
        std::memcpy(&v, static_cast<const std::uint8_t*>(src) + 2 * i, 2);
        dst[i] = static_cast<float>(v);
      }
      return true;
    case 1:
      for (std::int64_t i = 0; i < count; ++i) {
        dst[i] = static_cast<float>(static_cast<const std::int8_t*>(src)[i]);
      }
      return true;
    default:
      return false;
  }
}

// An integer of the stored bias type (8-bit, 16-bit, otherwise 32-bit).
std::int64_t IntegerAt(const void* src, std::int32_t t, std::int64_t i) {
  // The index counts elements, so it is scaled by the element width here; memcpy again avoids any
  // need for alignment. Any type other than 1 or 2 is read as four bytes, so the caller must rule
  // out unknown types first.
  const auto* p = static_cast<const std::uint8_t*>(src);
  if (t == 1) return static_cast<const std::int8_t*>(src)[i];
  if (t == 2) {
    std::int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  }
  std::int32_t v;
  std::memcpy(&v, p + 4 * i, 4);
  return v;
}

// Element (i, j) of a rows x cols matrix lands at (j, i) of a cols x rows one. For 2 x 3, element
// (0, 2) moves from index 2 to index 2 * 2 + 0 = 4. src and dst must not overlap.
void TransposeFloats(const float* src, std::int64_t rows, std::int64_t cols, float* dst) {
  for (std::int64_t i = 0; i < rows; ++i) {
    for (std::int64_t j = 0; j < cols; ++j) dst[j * rows + i] = src[i * cols + j];
  }
}

// The old blob is deleted, so a pointer taken from the slot earlier is dead after this call;
// callers register the new blob under its name again. Deleting null does nothing, which covers the
// first call.
void Replace(Blob** slot, Blob* blob) {
  delete *slot;
  *slot = blob;
}

}  // namespace

// The top exists from construction on because ParseParam, LoadWeights and the output accessors use
// it without a null check.
InnerProductLayer::InnerProductLayer() : top_blob_(new Blob()) {}

InnerProductLayer::~InnerProductLayer() {
  // bottom_blob_ is left out on purpose: it is borrowed from the store and belongs to the layer
  // that produces it. A new owned blob pointer must be added to this list.
  for (Blob* b : {weight_blob_, bias_blob_, converted_bottom_, top_blob_, weight_grad_,
                  bias_grad_, bottom_diff_, saved_bottom_, saved_top_, masked_grad_}) {
    delete b;
  }
}

// Fields are purely positional, and each is read only if the line still has text, so a short line
// leaves the remaining fields at their defaults.
Status InnerProductLayer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  if (cursor.HasMore()) cursor.ReadWord();
  if (cursor.HasMore()) layer_name_ = cursor.ReadWord();
  if (cursor.HasMore()) num_output_ = cursor.ReadInt();
  if (cursor.HasMore()) bias_term_ = cursor.ReadInt() != 0 ? 1 : 0;
  if (cursor.HasMore()) relu_ = cursor.ReadInt() != 0 ? 1 : 0;
  std::int32_t types[3] = {0, 0, 0};
  if (cursor.HasMore()) types[0] = cursor.ReadInt();
  if (cursor.HasMore()) weight_fl_ = cursor.ReadInt();
  if (cursor.HasMore()) types[1] = cursor.ReadInt();
  if (cursor.HasMore()) bias_fl_ = cursor.ReadInt();
  if (cursor.HasMore()) types[2] = cursor.ReadInt();
  if (cursor.HasMore()) top_fl_ = cursor.ReadInt();
  if (cursor.HasMore()) bottom_blob_name_ = cursor.ReadWord();
  if (cursor.HasMore()) top_blob_name_ = cursor.ReadWord();
  if (cursor.HasMore()) kernel_name_ = cursor.ReadWord();
  // A line without a bias term has no bias name either: the word after the kernel name is then
  // already the as-conv flag. Reading it as a name would shift the fields behind it.
  if (bias_term_ && cursor.HasMore()) bias_name_ = cursor.ReadWord();
  if (cursor.HasMore()) run_as_conv_ = cursor.ReadInt() != 0 ? 1 : 0;
  if (cursor.HasMore()) reserved_ = cursor.ReadInt() != 0 ? 1 : 0;
  // The top must carry the layer's name. A differing name is reported and overwritten, and parsing
  // goes on, so Setup registers the top under the layer name plus "_output".
  if (layer_name_ != top_blob_name_) {
    Diag(kDiagError, "ERROR!! layer_name top_name should same %s, %s!!", layer_name_.c_str(),
         top_blob_name_.c_str());
    top_blob_name_ = layer_name_;
  }
  // The stored types describe the records and steer only their decoding. The working types are all
  // set to 4, float, whatever the line says, since the product is computed in float.
  stored_weight_type_ = types[0];
  stored_bias_type_ = types[1];
  declared_top_type_ = types[2];
  weight_type_ = bias_type_ = top_type_ = 4;
  top_blob_->SetConvertedElemSize(declared_top_type_);
  return kOk;
}

// For a layer called fc1 with no kernel name on its line this gives "fc1/kernel:0".
std::string InnerProductLayer::WeightName() const {
  return kernel_name_.empty() ? layer_name_ + "/kernel:0" : kernel_name_;
}

std::string InnerProductLayer::BiasName() const {
  return bias_name_.empty() ? layer_name_ + "/bias:0" : bias_name_;
}

// The answer depends on the bottom's current shape, so the bottom must be registered and shaped
// before the call. As a side effect bottom_blob_ is bound here, even when the answer is no.
bool InnerProductLayer::CanRunAsConv(const StoreHolder& store) {
  if (!run_as_conv_) return false;
  bottom_blob_ = store->GetBlob(bottom_blob_name_ + "_output");
  if (bottom_blob_ == nullptr) return false;
  return bottom_blob_->DataType() == top_type_ && bottom_blob_->Num() == 1 &&
         bottom_blob_->Height() == 1 && bottom_blob_->Width() == 1;
}

Status InnerProductLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                                      const StoreHolder& store) {
  bottom_blob_ = store->GetBlob(bottom_blob_name_ + "_output");
  if (bottom_blob_ == nullptr) {
    Diag(kDiagError, "%s InnerProduct bottom error name = %s", layer_name_.c_str(),
         bottom_blob_name_.c_str());
    return kNotFound;
  }
  top_blob_->SetOwner(this, 0);
  // k is the number of values in one flattened sample, formed in 64 bits so that large dimensions
  // do not wrap. A 7 x 7 x 512 bottom gives 25088.
  const std::int64_t k = static_cast<std::int64_t>(bottom_blob_->Height()) *
                         bottom_blob_->Width() * bottom_blob_->Channel();
  const std::int32_t n = num_output_;
  // The order matters: k is compared with the limit before it is narrowed to int for the shape
  // check, and the 32-bit count below is formed only once both have passed.
  if (n < 0 || k > kMaxBlobBytes || Blob::ShapeBytes(n, 1, 1, static_cast<int>(k), 4) < 0) {
    Diag(kDiagError, "%s InnerProduct weight shape error %d x %lld", layer_name_.c_str(), n,
         static_cast<long long>(k));
    return kSizeMismatch;
  }
  const std::int32_t count = n * static_cast<std::int32_t>(k);

  Replace(&weight_blob_, new Blob());
  weight_blob_->SetName(WeightName());
  // One row per output: N rows of k floats, which is the layout PackWeights, MatMulEigen and
  // BlobMatMul read.
  Status status = weight_blob_->AllocateZero(n, 1, 1, static_cast<int>(k), 4, weight_fl_, 4, 0);
  if (status != kOk) return status;
  Blob decode;
  const void* values = store->LoadWeightBlob(&decode, weights, count, stored_weight_type_, &status);
  if (values == nullptr) {
    Diag(kDiagError, "%s InnerProduct weight record error", layer_name_.c_str());
    return status;
  }
  // The decoded type can differ from the stored one, so the type to widen from is asked of the
  // store, not taken from the line.
  const std::int32_t weight_decoded = store->DecodedType(weights, stored_weight_type_);
  if (!ToFloat(values, weight_decoded, count, weight_blob_->DataAs<float>())) {
    Diag(kDiagError, "%s InnerProduct weight type %d", layer_name_.c_str(), stored_weight_type_);
    return kTypeMismatch;
  }
  store->SetWeightBlob(weight_blob_->Name(), weight_blob_);
  const std::int64_t weight_bytes = store->StoredSize(weights, count, stored_weight_type_);

  // This blob is made even without a bias term, because the panel kernel in Forward is always
  // handed a bias of n values.
  Replace(&bias_blob_, new Blob());
  bias_blob_->SetName(BiasName());
  status = bias_blob_->AllocateZero(n, 1, 1, 1, 4, bias_fl_, 4, 0);
  if (status != kOk) return status;
  std::int64_t bias_bytes = 0;
  if (bias_term_) {
    // The bias record follows the weight record where its stored size ends.
    const WeightView rest = weights.subspan(static_cast<size_t>(weight_bytes));
    Blob bias_decode;
    const void* bias = store->LoadWeightBlob(&bias_decode, rest, n, stored_bias_type_, &status);
    if (bias == nullptr) {
      Diag(kDiagError, "%s InnerProduct bias record error", layer_name_.c_str());
      return status;
    }
    const std::int32_t bias_decoded = store->DecodedType(rest, stored_bias_type_);
    float* out = bias_blob_->DataAs<float>();
    const bool integer_bias = stored_bias_type_ == 1 || stored_bias_type_ == 2 ||
                              stored_bias_type_ == 4;
    // IntegerAt would read an unknown type as 32-bit, so such types are turned away before the
    // alignment below.
    if (weight_decoded != 4 && bias_decoded != 4 && !integer_bias) {
      Diag(kDiagError, "%s InnerProduct bias type %d", layer_name_.c_str(), stored_bias_type_);
      return kTypeMismatch;
    }
    // Alignment applies only when both records decoded to integers; if either is float, the bias
    // is just widened. With weight fl 7, bottom fl 4 and bias fl 8, the product has 11 fraction
    // bits and t is 7 + 4 - 8 = 3.
    if (weight_decoded != 4 && bias_decoded != 4) {
      // Integer weights: align the bias to the product's fraction length.
      const std::int32_t t = FlDifference(std::int64_t{weight_fl_} + bottom_blob_->Fl() - bias_fl_);
      for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t v = IntegerAt(bias, stored_bias_type_, i);
        const std::int64_t aligned = Requantize(v, t);
        out[i] = static_cast<float>(aligned);
      }
    } else if (!ToFloat(bias, bias_decoded, n, out)) {
      Diag(kDiagError, "%s InnerProduct bias type %d", layer_name_.c_str(), stored_bias_type_);
      return kTypeMismatch;
    }
    store->SetWeightBlob(bias_blob_->Name(), bias_blob_);
    bias_bytes = store->StoredSize(rest, n, stored_bias_type_);
  }
  // Kept for CheckParam and for the element type of bottom_diff_ in Setup; it stays 0 until this
  // point.
  bottom_type_ = bottom_blob_->DataType();
  *consumed += weight_bytes + bias_bytes;
  // SetWeightOffset needs these sizes later to place the bias behind the weights. They are stored
  // sizes, which need not equal the float blobs' sizes.
  weight_record_bytes_stored_ = weight_bytes;
  bias_record_bytes_stored_ = bias_bytes;

  // Gradients have the shape of the blob they belong to and are found in the store under
  // "gradients/" plus its name, for example "gradients/fc1/kernel:0".
  Replace(&weight_grad_, new Blob());
  weight_grad_->SetName("gradients/" + weight_blob_->Name());
  store->SetWeightBlob(weight_grad_->Name(), weight_grad_);
  status = weight_grad_->AllocateZero(n, 1, 1, static_cast<int>(k), 4, weight_fl_, 4, 0);
  if (status != kOk) return status;
  if (bias_term_) {
    Replace(&bias_grad_, new Blob());
    bias_grad_->SetName("gradients/" + bias_blob_->Name());
    store->SetWeightBlob(bias_grad_->Name(), bias_grad_);
    status = bias_grad_->AllocateZero(n, 1, 1, 1, 4, bias_fl_, 4, 0);
  }
  return status;
}

// Needs LoadWeights to have bound the bottom and read the weights. It may run again when the batch
// size changes, but the values per sample must still match the width the weights were loaded for.
Status InnerProductLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr || weight_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  const std::int64_t k = static_cast<std::int64_t>(b.Height()) * b.Width() * b.Channel();
  if (k != weight_blob_->Channel()) {
    Diag(kDiagError, "%s InnerProduct bottom holds %lld values per sample, weights %d",
         layer_name_.c_str(), static_cast<long long>(k), weight_blob_->Channel());
    return kSizeMismatch;
  }
  top_blob_->Reshape(b.Num(), 1, 1, num_output_, 4, top_fl_, b.NumDims() < 2 ? 2 : b.NumDims(), 0);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  // Only a float bottom with fraction length 0 can be used directly; any other needs this buffer,
  // which ProductInput fills on each pass.
  if (b.DataType() != 4 || b.Fl() != 0) {
    if (converted_bottom_ == nullptr) converted_bottom_ = new Blob();
    const Status status =
        converted_bottom_->Allocate(b.Num(), b.Height(), b.Width(), b.Channel(), 4, 0, 4, 0);
    if (status != kOk) return status;
  }
  // A batch of 8 with 12 outputs qualifies if the CPU has AVX and FMA; with 10 outputs it does
  // not, as 10 % 4 is 2, and Forward falls back to the plain product.
  use_gemm_ = b.Num() >= 2 && num_output_ % 4 == 0 && num_output_ > 0 && CpuHasAvxFma();
  if (use_gemm_) {
    const Status status =
        packed_weights_.Allocate(num_output_, 1, 1, weight_blob_->Channel(), 4, 0, 4, 0);
    if (status != kOk) return status;
    PackWeights();
  }
  // Shaped like the bottom, since it holds one gradient value per input value. It is replaced at
  // each set-up, so pointers to the previous one must not be kept.
  Replace(&bottom_diff_, new Blob());
  bottom_diff_->SetName(bottom_blob_name_ + "_diff");
  store->SetWeightBlob(bottom_diff_->Name(), bottom_diff_);
  return bottom_diff_->AllocateZero(b.Num(), b.Height(), b.Width(), b.Channel(), bottom_type_,
                                    0, 4, 0);
}

// A null result means failure, with the reason in status; Forward has already turned away a bottom
// without data, so null cannot mean an empty input.
const float* InnerProductLayer::ProductInput(Status* status) {
  const Blob& b = *bottom_blob_;
  *status = kOk;
  if (b.DataType() == 4 && b.Fl() == 0) return b.DataAs<float>();
  if (b.DataType() != 4 && b.DataType() != 1 && b.DataType() != 2) {
    *status = kTypeMismatch;
    return nullptr;
  }
  // The copy was sized at set-up. A bottom that has grown since then is refused here, as the loops
  // below would write past the end.
  if (converted_bottom_ == nullptr || converted_bottom_->Count() < b.Count()) {
    *status = kMemoryMissing;
    return nullptr;
  }
  // The scaled values go to the layer's own copy: the bottom belongs to
  // another layer and may have further readers.
  const float scale = std::ldexp(1.0f, -b.Fl());
  // Fixed-point values turn into real ones: an 8-bit 64 with fraction length 7 becomes 64 / 128 =
  // 0.5. A float bottom with a nonzero fraction length is scaled in the same way.
  float* out = converted_bottom_->DataAs<float>();
  const std::int32_t count = b.Count();
  if (b.DataType() == 4) {
    const float* in = b.DataAs<float>();
    for (std::int32_t i = 0; i < count; ++i) out[i] = in[i] * scale;
  } else if (b.DataType() == 2) {
    const std::int16_t* in = b.DataAs<std::int16_t>();
    for (std::int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * scale;
  } else {
    const std::int8_t* in = b.DataAs<std::int8_t>();
    for (std::int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * scale;
  }
  return out;
}

// The panels are a snapshot. Code that changes weight_blob_ must have this run again before the
// next panel product, or the old weights are used.
void InnerProductLayer::PackWeights() {
  pack_weight_panels_float(packed_weights_.DataAs<float>(), weight_blob_->DataAs<float>(), 16,
                           weight_blob_->Num(), weight_blob_->Channel(), 1);
}

Status InnerProductLayer::Forward() {
  if (bottom_blob_ == nullptr || weight_blob_ == nullptr) return kNotFound;
  const std::int32_t m = bottom_blob_->Num();
  const std::int32_t n = weight_blob_->Num();
  const std::int32_t k = weight_blob_->Channel();
  // The shapes are checked on every pass because the blobs can be reshaped after Setup. 64-bit
  // products keep the comparison itself from overflowing.
  if (static_cast<std::int64_t>(m) * k != bottom_blob_->Count() ||
      static_cast<std::int64_t>(m) * n != top_blob_->Count()) {
    return kSizeMismatch;
  }
  if (bottom_blob_->Data() == nullptr || top_blob_->Data() == nullptr) return kMemoryMissing;
  // Saved before the product, so Backward sees the input of this pass even if the bottom is
  // written again in the meantime.
  if (RequiresGrad()) {
    if (saved_bottom_ == nullptr) saved_bottom_ = new Blob();
    saved_bottom_->CloneFrom(*bottom_blob_);
  }
  Status status;
  const float* input = ProductInput(&status);
  if (input == nullptr) return status;
  // The sizes are compared again because use_gemm_ was decided at set-up; if the panels or the
  // bias no longer fit the weights, the plain product runs instead.
  if (use_gemm_ && packed_weights_.Count() == static_cast<std::int64_t>(n) * k &&
      bias_blob_ != nullptr && bias_blob_->Count() == n) {
    // Without a bias term the bias blob holds zeros.
    if (net_ == nullptr || net_->HasOptimizer()) PackWeights();
    RunPanelGemm(input, top_blob_->DataAs<float>(), packed_weights_.DataAs<float>(),
                 bias_blob_->DataAs<float>(), relu_, m, k, n, net_);
  } else {
    MatMulEigen(weight_blob_->DataAs<float>(), bias_term_ ? bias_blob_->DataAs<float>() : nullptr,
                input, top_blob_->DataAs<float>(), m, n, k, bias_term_, relu_);
  }
  // The top is copied after rectification, which is what lets Backward tell from its values which
  // outputs were cut to zero.
  if (RequiresGrad()) {
    if (saved_top_ == nullptr) saved_top_ = new Blob();
    saved_top_->CloneFrom(*top_blob_);
  }
  return kOk;
}

// MatMulEigen multiplies each input row by each weight row, so b is passed as the weights and a as
// the input: entry (i, j) of c is row i of a' times row j of b'. That is why the result holds b'
// transposed.
Status InnerProductLayer::BlobMatMul(const Blob& a, bool transpose_a, const Blob& b,
                                     bool transpose_b, Blob* c) {
  if (a.DataType() != 4 || b.DataType() != 4 || c == nullptr || c->DataType() != 4) {
    return kTypeMismatch;
  }
  // Num is a divisor just below, so it must be positive.
  if (a.Num() <= 0 || b.Num() <= 0 || a.Data() == nullptr || b.Data() == nullptr ||
      c->Data() == nullptr) {
    return kMemoryMissing;
  }
  std::int64_t a_rows = a.Num(), a_cols = a.Count() / a.Num();
  std::int64_t b_rows = b.Num(), b_cols = b.Count() / b.Num();
  std::vector<float> at, bt;
  const float* pa = a.DataAs<float>();
  const float* pb = b.DataAs<float>();
  // The transposed copy lives in at until the product is done, and the row and column counts swap
  // along with it, so the checks below see the shape actually multiplied.
  if (transpose_a) {
    at.resize(static_cast<size_t>(a_rows * a_cols));
    TransposeFloats(pa, a_rows, a_cols, at.data());
    pa = at.data();
    std::swap(a_rows, a_cols);
  }
  if (transpose_b) {
    bt.resize(static_cast<size_t>(b_rows * b_cols));
    TransposeFloats(pb, b_rows, b_cols, bt.data());
    pb = bt.data();
    std::swap(b_rows, b_cols);
  }
  // Both sides need equally long rows. c may be larger than the result but not smaller; its own
  // shape is not changed.
  if (a_cols != b_cols || a_rows * b_rows > c->Count()) return kSizeMismatch;
  return MatMulEigen(pb, nullptr, pa, c->DataAs<float>(), static_cast<std::int32_t>(a_rows),
                     static_cast<std::int32_t>(b_rows), static_cast<std::int32_t>(a_cols), 0, 0);
}

// Returns one edge per blob that receives a gradient: the bottom, the weights and, with a bias
// term, the bias. On failure the list is empty and the reason goes to status, which may be null.
std::vector<Edge> InnerProductLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  auto fail = [status](Status why) {
    if (status != nullptr) *status = why;
    return std::vector<Edge>();
  };
  if (grads.empty() || grads[0] == nullptr) return fail(kSizeMismatch);
  if (bottom_blob_ == nullptr || weight_blob_ == nullptr) return fail(kNotFound);
  if (bottom_blob_->DataType() != 4 || weight_blob_->DataType() != 4 ||
      top_blob_->DataType() != 4 || grads[0]->DataType() != 4) {
    return fail(kTypeMismatch);
  }
  // Both copies exist only after a Forward that ran with RequiresGrad() true.
  if (saved_bottom_ == nullptr || saved_top_ == nullptr) return fail(kNotFound);
  const std::int32_t n = weight_blob_->Num();
  if (grads[0]->Count() != saved_top_->Count() || saved_top_->Count() != saved_bottom_->Num() * n) {
    return fail(kSizeMismatch);
  }
  // dY belongs to the layer after this one: the rectifier's mask goes on a copy.
  if (masked_grad_ == nullptr) masked_grad_ = new Blob();
  Status st = masked_grad_->CloneFrom(*grads[0]);
  if (st != kOk) return fail(st);
  if (relu_) {
    float* dy = masked_grad_->DataAs<float>();
    const float* y = saved_top_->DataAs<float>();
    for (std::int32_t i = 0; i < masked_grad_->Count(); ++i) {
      // An output the rectifier cut to zero does not depend on its inputs, so it passes no
      // gradient back; an output of exactly 0 is treated the same.
      if (y[i] <= 0.0f) dy[i] = 0.0f;
    }
  }
  // dY viewed as M x N whatever the blob's own shape.
  masked_grad_->Reshape(saved_bottom_->Num(), 1, 1, n, 4, 0, 4, 0);
  // The weight gradient is dY transposed times X. For 2 samples, 3 outputs and 4 inputs, 3 x 2
  // times 2 x 4 gives 3 x 4, the weights' shape. The next product, dY times W, is 2 x 3 times 3 x
  // 4 and gives the bottom's 2 x 4.
  st = BlobMatMul(*masked_grad_, true, *saved_bottom_, true, weight_grad_);
  if (st == kOk) st = BlobMatMul(*masked_grad_, false, *weight_blob_, true, bottom_diff_);
  if (st != kOk) return fail(st);
  std::vector<Edge> edges = {Edge(bottom_blob_, bottom_diff_), Edge(weight_blob_, weight_grad_)};
  // The bias is added to every sample, so its gradient is the column sum of dY over the batch: 0.5
  // and -0.2 for one output give 0.3.
  if (bias_term_ && bias_grad_ != nullptr) {
    const float* dy = masked_grad_->DataAs<float>();
    float* g = bias_grad_->DataAs<float>();
    const std::int32_t m = saved_bottom_->Num();
    for (std::int32_t j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (std::int32_t r = 0; r < m; ++r) sum += dy[static_cast<std::int64_t>(r) * n + j];
      g[j] = sum;
    }
    edges.emplace_back(bias_blob_, bias_grad_);
  }
  if (status != nullptr) *status = kOk;
  return edges;
}

std::int32_t InnerProductLayer::OutputBytes() { return top_blob_->ByteSize(); }

void InnerProductLayer::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

// Useful only after LoadWeights, which sets the record sizes. With offset 1000 and a weight record
// of 400 bytes, the bias is registered at 1400.
void InnerProductLayer::SetWeightOffset(std::int32_t offset) {
  if (weight_blob_ == nullptr) return;
  RegisterParamBlob(weight_blob_, offset, weight_record_bytes_stored_);
  if (weight_grad_ != nullptr) RegisterGradientBlob(weight_grad_);
  if (bias_term_ && bias_blob_ != nullptr) {
    // The bias record starts where the weight record's stored bytes end.
    const std::int64_t bias_offset = offset + weight_record_bytes_stored_;
    RegisterParamBlob(bias_blob_, static_cast<std::int32_t>(bias_offset),
                      bias_record_bytes_stored_);
    if (bias_grad_ != nullptr) RegisterGradientBlob(bias_grad_);
  }
}

// Only reports; nothing is returned or changed. Called before LoadWeights it reports an error,
// since bottom_type_ is still 0.
void InnerProductLayer::CheckParam() {
  auto valid_type = [](std::int32_t t) { return t == 1 || t == 2 || t == 4; };
  const bool ok = num_output_ != 0 && valid_type(bias_type_) && valid_type(weight_type_) &&
                  valid_type(top_type_) && valid_type(bottom_type_) &&
                  top_type_ == weight_type_ && !layer_name_.empty() &&
                  !bottom_blob_name_.empty() && !top_blob_name_.empty();
  if (ok) return;
  Diag(kDiagError, "%s parameters error.", layer_name_.c_str());
  Diag(kDiagError, "num_kernel = %d, bias = %d, weight = %d, top = %d, bottom = %d", num_output_,
       bias_type_, weight_type_, top_type_, bottom_type_);
}

// Describes the same computation as a 1x1 convolution, with the working types and not the stored
// ones. snprintf cuts a line that exceeds the buffer and still terminates it.
std::string InnerProductLayer::ToConvolutionLine() const {
  char line[1024];
  std::snprintf(line, sizeof(line),
                "Convolution %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s %s\n",
                layer_name_.c_str(), num_output_, 1, 1, 1, 1, 0, 0, bias_term_, relu_,
                weight_type_, weight_fl_, bias_type_, bias_fl_, top_type_, top_fl_,
                bottom_blob_name_.c_str(), top_blob_name_.c_str());
  return line;
}

}  // namespace ferrolin
