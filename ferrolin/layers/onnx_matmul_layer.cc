/*
 * Multiplies two float tensors as stacks of matrices and publishes the product under the layer's
 * top name. Calls must run parse, bind, set up, forward, since each step relies on names, blob
 * pointers or sizes left by the one before. Set-up checks the shapes, fixes the matrix and batch
 * sizes and allocates the scratch; the forward step brings channel-last inputs into logical order,
 * multiplies, and reorders the product for the top. When both inputs are constant, set-up runs the
 * forward step itself.
 */
#include "ferrolin/layers/onnx_matmul_layer.h"

#include <algorithm>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/text_cursor.h"

namespace ferrolin {
namespace {

std::array<std::int32_t, 4> Logical(const Blob& b) {
  return {b.Num(), b.Channel(), b.Height(), b.Width()};
}

// Storage order (n, h, w, c) and logical order (n, c, h, w) coincide.
bool LayoutNeutral(const Blob& b) { return b.Channel() == 1 || (b.Height() == 1 && b.Width() == 1); }

// C[r][j] = sum over k ascending of A[r][k] * B[k][j].
void Product(const float* a, const float* b, float* c, std::int64_t rows, std::int32_t k,
             std::int32_t n) {
  // Batches stacked back to back can pass as one tall matrix, so rows may exceed one matrix's row
  // count.
  for (std::int64_t r = 0; r < rows; ++r) {
    float* cr = c + r * n;
    // The row is accumulated over i, so whatever the buffer held before must be cleared first.
    std::fill(cr, cr + n, 0.0f);
    for (std::int32_t i = 0; i < k; ++i) {
      const float av = a[r * k + i];
      const float* br = b + static_cast<std::int64_t>(i) * n;
      for (std::int32_t j = 0; j < n; ++j) cr[j] += av * br[j];
    }
  }
}

}  // namespace

// Two name slots must exist up front: ParseParam assigns to them by index and BindBottom sizes the
// pointer list from them.
OnnxMatmulLayer::OnnxMatmulLayer() : bottom_blob_names_(2), top_blob_(new Blob()) {}

OnnxMatmulLayer::~OnnxMatmulLayer() { delete top_blob_; }

// Fields are read by position and the first word is discarded. A short line is no error: fields
// that are left out keep their current values.
Status OnnxMatmulLayer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  if (cursor.HasMore()) cursor.ReadWord();
  if (cursor.HasMore()) layer_name_ = cursor.ReadWord();
  if (cursor.HasMore()) bottom_blob_names_[0] = cursor.ReadWord();
  if (cursor.HasMore()) bottom_blob_names_[1] = cursor.ReadWord();
  if (cursor.HasMore()) top_blob_name_ = cursor.ReadWord();
  if (cursor.HasMore()) top_type_ = cursor.ReadInt();
  if (cursor.HasMore()) top_fl_ = cursor.ReadInt();
  return kOk;
}

Status OnnxMatmulLayer::BindBottom(const StoreHolder& store) {
  // Clearing every pointer first means a failed lookup leaves null entries behind, which Setup
  // then refuses.
  bottom_blobs_.assign(bottom_blob_names_.size(), nullptr);
  bool constant = true;
  for (size_t i = 0; i < bottom_blob_names_.size(); ++i) {
    // The same "_output" suffix is used when Setup publishes the top.
    bottom_blobs_[i] = store->GetBlob(bottom_blob_names_[i] + "_output");
    if (bottom_blobs_[i] == nullptr) {
      Diag(kDiagError, "%s  bottom error name = %s", layer_name_.c_str(),
           bottom_blob_names_[i].c_str());
      return kNotFound;
    }
    constant = constant && bottom_blobs_[i]->AllocFlag() == 1;
  }
  SetConstant(constant);
  return kOk;
}

Status OnnxMatmulLayer::Setup(const StoreHolder& store) {
  // Cleared before any check, so a failed repeat of Setup also stops Forward from running on old
  // sizes.
  ready_ = false;
  if (bottom_blobs_.size() != 2 || bottom_blobs_[0] == nullptr || bottom_blobs_[1] == nullptr) {
    return kNotFound;
  }
  if (top_type_ != 4) {
    Diag(kDiagError, "%s OnnxMatmul computes in float only", layer_name_.c_str());
    return kTypeMismatch;
  }
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  const std::array<std::int32_t, 4> da = Logical(a);
  const std::array<std::int32_t, 4> db = Logical(b);
  const std::int32_t ra = a.NumDims();
  const std::int32_t rb = b.NumDims();
  // The rank must be 2 to 4 before the code below indexes da and db with rank - 2 and rank - 1.
  if (ra < 2 || ra > 4 || rb < 2 || rb > 4 || a.DataType() != 4 || b.DataType() != 4) {
    Diag(kDiagError, "%s OnnxMatmul needs float matrices", layer_name_.c_str());
    return ra < 2 || rb < 2 || ra > 4 || rb > 4 ? kSizeMismatch : kTypeMismatch;
  }
  // The higher-rank input supplies the batch dimensions and one matrix dimension is replaced. A
  // (2,3,4,5) with B (5,6) gives (2,3,4,6); A (4,5) with B (2,3,5,6) replaces the 5 rows by 4 and
  // gives the same. On equal ranks A's batch dimensions are used.
  std::array<std::int32_t, 4> out = ra >= rb ? da : db;
  if (ra >= rb) {
    out[ra - 1] = db[rb - 1];
  } else {
    out[rb - 2] = da[ra - 2];
  }
  m_ = da[ra - 2];
  k_ = da[ra - 1];
  n_ = db[rb - 1];
  const std::int64_t mk = static_cast<std::int64_t>(m_) * k_;
  const std::int64_t kn = static_cast<std::int64_t>(k_) * n_;
  const std::int64_t out_count = static_cast<std::int64_t>(out[0]) * out[1] * out[2] * out[3];
  // Non-zero matrix sizes are established first because they are the divisors below.
  bool fits = mk > 0 && kn > 0 && db[rb - 2] == k_;
  if (fits) {
    batch_a_ = static_cast<std::int32_t>(a.Count() / mk);
    batch_b_ = static_cast<std::int32_t>(b.Count() / kn);
    const std::int64_t batches = std::max(batch_a_, batch_b_);
    // Multiplying back catches a remainder lost in the division. The output count catches equal
    // ranks where just B is batched: A (1,1,4,5) with B (1,2,5,6) shapes the output for 24 values
    // while the products need 48.
    fits = a.Count() == batch_a_ * mk && b.Count() == batch_b_ * kn &&
           (batch_a_ == 1 || batch_b_ == 1 || batch_a_ == batch_b_) &&
           out_count == batches * m_ * n_;
  }
  if (!fits) {
    Diag(kDiagError, "%s OnnxMatmul shapes do not match", layer_name_.c_str());
    return kSizeMismatch;
  }
  // The first two hold the inputs in logical order, the third the product before it is reordered
  // for the top.
  for (int i = 0; i < 3; ++i) scratch_blobs_[i] = std::make_shared<Blob>();
  Status status = scratch_blobs_[0]->AllocateZero(da[0], da[1], da[2], da[3], a.DataType(),
                                                  a.Fl(), 4, 0);
  if (status == kOk) {
    status = scratch_blobs_[1]->AllocateZero(db[0], db[1], db[2], db[3], b.DataType(), b.Fl(),
                                             4, 0);
  }
  if (status == kOk) {
    // The extents go in as n, c, h, w, unlike the top's n, h, w, c below. The closing Permute in
    // Forward needs c, h and w to be this blob's height, width and channel.
    status = scratch_blobs_[2]->AllocateZero(out[0], out[1], out[2], out[3], top_type_, top_fl_,
                                             4, 0);
  }
  if (status != kOk) return status;
  top_blob_->Reshape(out[0], out[2], out[3], out[1], top_type_, top_fl_, std::max(ra, rb),
                     IsConstant() ? 1 : 0);
  if (IsConstant() && top_blob_->Data() == nullptr) return kMemoryMissing;
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  // Must precede the call to Forward, which refuses to run while this is false.
  ready_ = true;
  if (IsConstant()) return Forward();
  return kOk;
}

// The first entry of `order` is the outermost loop and the last varies fastest, while dst is
// filled front to back and its shape is never read. For n=1, h=2, w=2, c=3 and order {0, 3, 1, 2},
// the source offsets run 0, 3, 6, 9, then 1, 4, 7, 10. The two buffers must not overlap.
void OnnxMatmulLayer::Permute(const Blob& src, Blob* dst, const std::array<int, 4>& order) {
  const std::array<std::int64_t, 4> dims = {src.Num(), src.Height(), src.Width(), src.Channel()};
  const std::array<std::int64_t, 4> stride = {dims[1] * dims[2] * dims[3], dims[2] * dims[3],
                                              dims[3], 1};
  const float* s = src.DataAs<float>();
  float* d = dst->DataAs<float>();
  std::int64_t out = 0;
  std::array<std::int64_t, 4> pos{};
  for (pos[order[0]] = 0; pos[order[0]] < dims[order[0]]; ++pos[order[0]]) {
    for (pos[order[1]] = 0; pos[order[1]] < dims[order[1]]; ++pos[order[1]]) {
      for (pos[order[2]] = 0; pos[order[2]] < dims[order[2]]; ++pos[order[2]]) {
        for (pos[order[3]] = 0; pos[order[3]] < dims[order[3]]; ++pos[order[3]]) {
          d[out++] = s[pos[0] * stride[0] + pos[1] * stride[1] + pos[2] * stride[2] +
                       pos[3] * stride[3]];
        }
      }
    }
  }
}

Status OnnxMatmulLayer::Forward() {
  if (!ready_) return kSizeMismatch;
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  // Checked on each run, since a non-constant top gets its buffer through SetOutputData.
  if (a.Data() == nullptr || b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const float* pa = a.DataAs<float>();
  if (!LayoutNeutral(a)) {
    Permute(a, scratch_blobs_[0].get(), {0, 3, 1, 2});
    pa = scratch_blobs_[0]->DataAs<float>();
  }
  const float* pb = b.DataAs<float>();
  if (!LayoutNeutral(b)) {
    Permute(b, scratch_blobs_[1].get(), {0, 3, 1, 2});
    pb = scratch_blobs_[1]->DataAs<float>();
  }
  const bool direct = LayoutNeutral(*top_blob_);
  float* pc = direct ? top_blob_->DataAs<float>() : scratch_blobs_[2]->DataAs<float>();
  const std::int64_t mk = static_cast<std::int64_t>(m_) * k_;
  const std::int64_t kn = static_cast<std::int64_t>(k_) * n_;
  const std::int64_t mn = static_cast<std::int64_t>(m_) * n_;
  // With a single B, A's batches are just more rows: 6 batches of 4 rows become one product of 24
  // rows. This also covers the case of one matrix on each side.
  if (batch_b_ == 1) {
    Product(pa, pb, pc, static_cast<std::int64_t>(m_) * batch_a_, k_, n_);
  } else if (batch_a_ == 1) {
    for (std::int32_t i = 0; i < batch_b_; ++i) Product(pa, pb + i * kn, pc + i * mn, m_, k_, n_);
  } else {
    // Setup has ensured that the batch counts are equal here.
    for (std::int32_t i = 0; i < batch_b_; ++i) {
      Product(pa + i * mk, pb + i * kn, pc + i * mn, m_, k_, n_);
    }
  }
  if (!direct) Permute(*scratch_blobs_[2], top_blob_, {0, 2, 3, 1});
  return kOk;
}

// A constant top asks for no outside memory, matching SetOutputData, which ignores a buffer
// offered to it.
std::int32_t OnnxMatmulLayer::OutputBytes() { return IsConstant() ? 0 : top_blob_->ByteSize(); }

void OnnxMatmulLayer::SetOutputData(void* data) {
  // A constant top owns its buffer.
  if (!IsConstant()) top_blob_->SetDataPointer(data);
}

}  // namespace ferrolin
