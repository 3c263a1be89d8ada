/*
 * Multiplies two blobs batch item by batch item, in float or in fixed point with 8 or 16 bits.
 * ProductDims turns shapes and transpose flags into matrix dimensions and Check compares them;
 * Setup and Forward both run the pair, so bottoms reshaped in between are tested again. The
 * kernels want both operands as rows of k values, so a flagged operand is first copied,
 * transposed, into its entry of transposed_blobs_. BindBottom must precede Setup, and Setup must
 * precede Forward. Setup only shapes the top, and Forward returns kMemoryMissing while the top has
 * no data.
 */
#include "ferrolin/layers/matrix_mul_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/layers/bottom_lookup.h"
#include "ferrolin/op/mat_mul.h"

namespace ferrolin {
namespace {

// Widened before multiplying: 50000 x 50000 is 2.5 billion, beyond 32 bits.
std::int64_t Pixels(const Blob& b) { return static_cast<std::int64_t>(b.Height()) * b.Width(); }

// copy[j * hw + i] = item[i * c + j]: each batch item's pixel x channel
// matrix, transposed.
template <typename T>
void TransposeItems(const Blob& src, Blob* dst) {
  const std::int64_t hw = Pixels(src);
  const std::int64_t c = src.Channel();
  const T* s = src.DataAs<T>();
  T* d = dst->DataAs<T>();
  for (std::int64_t item = 0; item < src.Num(); ++item) {
    const T* si = s + item * hw * c;
    T* di = d + item * hw * c;
    // With hw = 2 and c = 3, the item 1 2 3 / 4 5 6 becomes 1 4 / 2 5 / 3 6.
    for (std::int64_t i = 0; i < hw; ++i) {
      for (std::int64_t j = 0; j < c; ++j) di[j * hw + i] = si[i * c + j];
    }
  }
}

// Each output value is the dot product of a row of a and a row of b, both k long, so b is never
// walked by column. The sum is kept in 64 bits, since two products of -32768 by itself already
// reach 2^31, and it is rescaled and clamped once at the end, so rounding does not pile up per
// term.
template <typename T>
void IntegerProduct(const T* a, const T* b, T* out, std::int32_t m, std::int32_t k,
                    std::int32_t n, std::int32_t e, T (*clamp)(std::int64_t)) {
  for (std::int32_t r = 0; r < m; ++r) {
    for (std::int32_t j = 0; j < n; ++j) {
      std::int64_t s = 0;
      for (std::int32_t i = 0; i < k; ++i) {
        s += static_cast<std::int64_t>(a[static_cast<std::int64_t>(r) * k + i]) *
             b[static_cast<std::int64_t>(j) * k + i];
      }
      out[static_cast<std::int64_t>(r) * n + j] = clamp(Requantize(s, e));
    }
  }
}

}  // namespace

// Both transpose buffers exist from the start, so index i means the same operand in the names,
// flags, bottoms and copies.
MatrixMulLayer::MatrixMulLayer()
    : bottom_blob_names_(2), transpose_(2, 0), top_blob_(new Blob()) {
  transposed_blobs_.push_back(std::make_unique<Blob>());
  transposed_blobs_.push_back(std::make_unique<Blob>());
}

// The layer owns the top; the store receives a pointer to this same object in Setup.
MatrixMulLayer::~MatrixMulLayer() { delete top_blob_; }

// A line may stop after any field and the rest keep their defaults, which are flag 0 and type 4.
// Each flag directly follows the name of its bottom.
Status MatrixMulLayer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  if (cursor.HasMore()) cursor.ReadWord();
  if (cursor.HasMore()) layer_name_ = cursor.ReadWord();
  if (cursor.HasMore()) bottom_blob_names_[0] = cursor.ReadWord();
  if (cursor.HasMore()) transpose_[0] = cursor.ReadInt();
  if (cursor.HasMore()) bottom_blob_names_[1] = cursor.ReadWord();
  if (cursor.HasMore()) transpose_[1] = cursor.ReadInt();
  if (cursor.HasMore()) top_blob_name_ = cursor.ReadWord();
  if (cursor.HasMore()) top_type_ = cursor.ReadInt();
  if (cursor.HasMore()) top_fl_ = cursor.ReadInt();
  return kOk;
}

Status MatrixMulLayer::BindBottom(const StoreHolder& store) {
  return FindBottomList(*store, layer_name_, bottom_blob_names_, &bottom_blobs_);
}

// An unflagged 2 x 3 x 4 (h, w, c) first operand gives m = 6 and k = 4; flagged, it gives m = 4
// and k = 6. Both bottoms are dereferenced without a test, so they must be bound before the call.
bool MatrixMulLayer::ProductDims(Dims* dims) const {
  for (std::int32_t f : transpose_) {
    if (f != 0 && f != 1) return false;
  }
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  dims->m = static_cast<std::int32_t>(transpose_[0] ? a.Channel() : Pixels(a));
  dims->k = static_cast<std::int32_t>(transpose_[0] ? Pixels(a) : a.Channel());
  dims->n = static_cast<std::int32_t>(transpose_[1] ? b.Channel() : Pixels(b));
  dims->b_cols = static_cast<std::int32_t>(transpose_[1] ? Pixels(b) : b.Channel());
  return true;
}

// The second operand may have a single item, which then serves every item of the first. Both types
// must equal top_type_, because Forward picks its kernel by that alone.
Status MatrixMulLayer::Check(const Dims& dims) const {
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  if (dims.b_cols != dims.k) {
    NoteFailure("the first operand's rows have %d values, the second operand's %d", dims.k,
                dims.b_cols);
    return kSizeMismatch;
  }
  if (b.Num() != 1 && b.Num() != a.Num()) {
    NoteFailure("the second operand has %d items, the first %d", b.Num(), a.Num());
    return kSizeMismatch;
  }
  if (a.DataType() != top_type_ || b.DataType() != top_type_) {
    NoteFailure("operands of data types %d and %d, the layer computes in %d", a.DataType(),
                b.DataType(), top_type_);
    return kTypeMismatch;
  }
  return kOk;
}

Status MatrixMulLayer::Setup(const StoreHolder& store) {
  if (bottom_blobs_.size() != 2 || bottom_blobs_[0] == nullptr || bottom_blobs_[1] == nullptr) {
    return kNotFound;
  }
  Dims dims;
  if (!ProductDims(&dims)) return kNotFound;
  const Status check = Check(dims);
  if (check != kOk) {
    Diag(kDiagError, "%s MatrixMul shapes or types do not match", layer_name_.c_str());
    return check;
  }
  const Blob& a = *bottom_blobs_[0];
  // An unflagged first operand keeps its h x w in the top, so 2 x 3 x 4 times 5 x 1 x 4 gives 2 x
  // 3 x 5. A flagged one has no such pixel grid, and its m channels become the height.
  if (!transpose_[0] && !transpose_[1]) {
    top_blob_->Reshape(a.Num(), a.Height(), a.Width(), dims.n, top_type_, top_fl_, a.NumDims(), 0);
  } else if (!transpose_[0]) {
    top_blob_->Reshape(a.Num(), a.Height(), a.Width(), dims.n, top_type_, top_fl_, 4, 0);
  } else {
    top_blob_->Reshape(a.Num(), dims.m, 1, dims.n, top_type_, top_fl_, 4, 0);
  }
  for (size_t i = 0; i < 2; ++i) {
    if (!transpose_[i]) continue;
    const Blob& src = *bottom_blobs_[i];
    // The copy holds one row per channel and one column per pixel, and keeps the source's type and
    // fraction length.
    const Status status =
        transposed_blobs_[i]->AllocateZero(src.Num(), 1, src.Channel(),
                                           static_cast<std::int32_t>(Pixels(src)), src.DataType(),
                                           src.Fl(), 4, 0);
    if (status != kOk) return status;
  }
  // Reached only when everything above succeeded, so a refused Setup does not publish the top.
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

Status MatrixMulLayer::Forward() {
  Dims dims;
  if (!ProductDims(&dims)) return kNotFound;
  const Status check = Check(dims);
  if (check != kOk) return check;
  const Blob* operand[2] = {bottom_blobs_[0], bottom_blobs_[1]};
  for (size_t i = 0; i < 2; ++i) {
    if (!transpose_[i]) continue;
    Blob* copy = transposed_blobs_[i].get();
    // The copies were sized in Setup; a bottom that has grown since is refused instead of
    // overrunning them.
    if (copy->ByteSize() < operand[i]->ByteSize()) return kSizeMismatch;
    switch (operand[i]->DataType()) {
      case 4: TransposeItems<float>(*operand[i], copy); break;
      case 2: TransposeItems<std::int16_t>(*operand[i], copy); break;
      case 1: TransposeItems<std::int8_t>(*operand[i], copy); break;
      default: break;
    }
    operand[i] = copy;
  }
  if (top_blob_->Data() == nullptr || operand[0]->Data() == nullptr ||
      operand[1]->Data() == nullptr) {
    return kMemoryMissing;
  }
  const std::int32_t items = bottom_blobs_[0]->Num();
  const bool shared_b = bottom_blobs_[1]->Num() == 1;
  const std::int64_t a_step = static_cast<std::int64_t>(dims.m) * dims.k;
  // A step of 0 reuses the single second item for the whole batch.
  const std::int64_t b_step = shared_b ? 0 : static_cast<std::int64_t>(dims.n) * dims.k;
  const std::int64_t c_step = static_cast<std::int64_t>(dims.m) * dims.n;
  // A product carries the sum of the operands' fraction lengths. With 7 and 5 and a top of 6, e is
  // -6: 12 fraction bits have to come down to 6.
  const std::int32_t e =
      FlDifference(std::int64_t{top_fl_} - bottom_blobs_[0]->Fl() - bottom_blobs_[1]->Fl());
  for (std::int32_t i = 0; i < items; ++i) {
    switch (top_type_) {
      // This kernel takes the second operand first and the sizes as m, n, k, whereas
      // IntegerProduct takes m, k, n. The compiler would not notice a mix-up.
      case 4:
        MatMulEigen(operand[1]->DataAs<float>() + i * b_step, nullptr,
                    operand[0]->DataAs<float>() + i * a_step,
                    top_blob_->DataAs<float>() + i * c_step, dims.m, dims.n, dims.k, 0, 0);
        break;
      case 2:
        IntegerProduct<std::int16_t>(operand[0]->DataAs<std::int16_t>() + i * a_step,
                                     operand[1]->DataAs<std::int16_t>() + i * b_step,
                                     top_blob_->DataAs<std::int16_t>() + i * c_step, dims.m,
                                     dims.k, dims.n, e, &ClampInt16);
        break;
      case 1:
        IntegerProduct<std::int8_t>(operand[0]->DataAs<std::int8_t>() + i * a_step,
                                    operand[1]->DataAs<std::int8_t>() + i * b_step,
                                    top_blob_->DataAs<std::int8_t>() + i * c_step, dims.m,
                                    dims.k, dims.n, e, &ClampInt8);
        break;
      default:
        break;
    }
  }
  return kOk;
}

std::int32_t MatrixMulLayer::OutputBytes() { return top_blob_->ByteSize(); }

void MatrixMulLayer::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

}  // namespace ferrolin
