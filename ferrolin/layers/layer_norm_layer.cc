/*
 * Normalises float slices of a bottom blob to zero mean and unit deviation and applies an optional
 * scale and shift. ParseParam comes first, then LoadWeights, which looks up the bottom and fills
 * epsilon, gamma and beta; Setup and Forward both rely on that bottom pointer. Setup shapes and
 * publishes the top. Forward checks types and sizes again on every run, because the bottom may
 * have changed shape since load, then picks start offsets and a stride for the axis code and
 * leaves the arithmetic to NormalizeSlice.
 */
#include "ferrolin/layers/layer_norm_layer.h"

#include <cmath>
#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

namespace {

// Codes 5 (channel with height) and 6 (width with height) are refused: neither GammaCount nor the
// switch in Forward has a case for them.
bool KnownCode(std::int32_t code) {
  return code == 1 || code == 2 || code == 3 || code == 4 || code == 7;
}

// One slice of s values `stride` apart: (g x (x - mean)) / d + b, with g and
// b indexed by the position in the slice.
void NormalizeSlice(const float* x, float* y, std::int64_t s, std::int64_t stride,
                    const float* gamma, const float* beta, float epsilon) {
  // Both sums are finished before the first write, and each output then reads only the x at its
  // own position, so x and y may be the same buffer.
  float sum = 0.0f, sq = 0.0f;
  for (std::int64_t t = 0; t < s; ++t) {
    const float v = x[t * stride];
    sum = sum + v;
    sq = sq + v * v;
  }
  const float mean = sum / static_cast<float>(s);
  const float msq = sq / static_cast<float>(s);
  // The variance is the mean of squares less the squared mean. For 1 and 3 the mean is 2 and msq
  // is 5, so d is sqrt(1 + epsilon) and the outputs come close to -1 and 1.
  const float d = std::sqrt((msq - mean * mean) + epsilon);
  for (std::int64_t t = 0; t < s; ++t) {
    const float g = gamma != nullptr ? gamma[t] : 1.0f;
    const float b = beta != nullptr ? beta[t] : 0.0f;
    y[t * stride] = (g * (x[t * stride] - mean)) / d + b;
  }
}

}  // namespace

LayerNorm::LayerNorm() : top_blob_(new Blob()) {}

// bottom_blob_ is borrowed from the store and is not freed here.
LayerNorm::~LayerNorm() { delete top_blob_; }

Status LayerNorm::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  reader.Int(&norm_axes_);
  reader.Int(&unused_);
  // Starts at 1 so that a line ending before this item keeps the scale on; any non-zero number
  // counts as on.
  std::int32_t scale = 1;
  if (reader.Int(&scale)) use_scale_ = scale != 0;
  for (std::int32_t* v : {&gamma_type_, &gamma_fl_, &beta_type_, &beta_fl_, &top_type_, &top_fl_}) {
    reader.Int(v);
  }
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  return kOk;
}

// Needs a bound bottom. With H 2, W 3 and C 4, code 3 gives 12 and code 7 gives 24; the products
// are widened to 64 bits before multiplying.
std::int64_t LayerNorm::GammaCount() const {
  const Blob& b = *bottom_blob_;
  switch (norm_axes_) {
    case 1: return b.Channel();
    case 2: return b.Width();
    case 3: return std::int64_t{b.Width()} * b.Channel();
    case 4: return b.Height();
    case 7: return std::int64_t{b.Height()} * b.Width() * b.Channel();
    default: return -1;
  }
}

// *consumed moves only after the record has been decoded, so every error return leaves it where it
// was.
Status LayerNorm::LoadWeights(WeightView weights, std::int64_t* consumed,
                              const StoreHolder& store) {
  bottom_blob_ = store->GetBlob(bottom_blob_name_ + "_output");
  if (bottom_blob_ == nullptr) {
    Diag(kDiagError, "LayerNorm layer \"%s\" can not find bottom layer with name \"%s\"",
         layer_name_.c_str(), bottom_blob_name_.c_str());
    return kNotFound;
  }
  // The record is decoded as floats and Forward writes a float top.
  if (top_type_ != 4 || (use_scale_ && (gamma_type_ != 4 || beta_type_ != 4))) {
    Diag(kDiagError, "LayerNorm layer \"%s\" runs on float weights and a float top only",
         layer_name_.c_str());
    return kTypeMismatch;
  }
  if (!KnownCode(norm_axes_)) {
    Diag(kDiagError, "LayerNorm layer \"%s\": axis code %d is not one of 1, 2, 3, 4, 7",
         layer_name_.c_str(), norm_axes_);
    return use_scale_ ? kSizeMismatch : kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  gamma_blob_ = std::make_unique<Blob>();
  beta_blob_ = std::make_unique<Blob>();
  // Without a scale all four extents stay 0, which leaves only the two leading values to read from
  // the record.
  std::int32_t shape[4] = {0, 0, 0, 0};  // n h w c
  if (use_scale_) {
    // An axis outside the code gets extent 1. Code 3 sets the channel and width bits, so the shape
    // is 1 x 1 x W x C, in the same order in which Forward walks a slice.
    const bool c = (norm_axes_ & 1) != 0, w = (norm_axes_ & 2) != 0, h = (norm_axes_ & 4) != 0;
    shape[0] = 1;
    shape[1] = h ? b.Height() : 1;
    shape[2] = w ? b.Width() : 1;
    shape[3] = c ? b.Channel() : 1;
  }
  Status status = gamma_blob_->AllocateZero(shape[0], shape[1], shape[2], shape[3], 4, 0, 4, 0);
  if (status == kOk) {
    status = beta_blob_->AllocateZero(shape[0], shape[1], shape[2], shape[3], 4, 0, 4, 0);
  }
  if (status != kOk) return status;
  const std::int64_t k = gamma_blob_->Count();
  // Two leading values, then k gammas, then k betas. For k = 12 that is 26 values, with gamma from
  // index 2 and beta from index 14. Index 0 is not used here and index 1 is epsilon.
  const std::int64_t count = 2 * k + 2;
  // The count is narrowed to 32 bits for the store call below, so a larger one has to stop here.
  if (count > INT32_MAX) {
    NoteFailure("%lld scales and offsets are more values than a record can hold",
                static_cast<long long>(k));
    return kSizeMismatch;
  }
  // Lives to the end of the function, because values may point into it until both copies are done.
  Blob scratch;
  const void* values =
      store->LoadWeightBlob(&scratch, weights, static_cast<std::int32_t>(count), 4, &status);
  if (values == nullptr) {
    Diag(kDiagError, "LayerNorm layer \"%s\": its weight record is missing or corrupt",
         layer_name_.c_str());
    // A null result that came with kOk still has to be reported as a failure.
    return status != kOk ? status : kSizeMismatch;
  }
  *consumed += store->StoredSize(weights, count, 4);
  const float* v = static_cast<const float*>(values);
  epsilon_ = v[1];
  if (k > 0) {
    std::memcpy(gamma_blob_->Data(), v + 2, static_cast<size_t>(k) * 4);
    std::memcpy(beta_blob_->Data(), v + 2 + k, static_cast<size_t>(k) * 4);
  }
  return kOk;
}

// Answers kNotFound unless LoadWeights has bound the bottom.
Status LayerNorm::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  top_blob_->Reshape(b.Num(), b.Height(), b.Width(), b.Channel(), top_type_, top_fl_,
                     b.NumDims(), 0);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

Status LayerNorm::Forward() {
  const Blob& b = *bottom_blob_;
  if (top_blob_->DataType() != 4 || b.DataType() != 4 || !KnownCode(norm_axes_)) {
    return kTypeMismatch;
  }
  const std::int64_t n = b.Count();
  if (n == 0) return kOk;
  // gamma and beta are indexed up to the slice length, so a bottom whose slices have changed
  // length since load must not get past this point.
  if (use_scale_ && gamma_blob_->Count() != GammaCount()) return kSizeMismatch;
  if (top_blob_->Count() < n || b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const float* gamma = use_scale_ ? gamma_blob_->DataAs<float>() : nullptr;
  const float* beta = use_scale_ ? beta_blob_->DataAs<float>() : nullptr;
  const float* x = b.DataAs<float>();
  float* y = top_blob_->DataAs<float>();
  const std::int64_t c = b.Channel(), w = b.Width(), h = b.Height();
  switch (norm_axes_) {
    case 1:
    case 3:
    case 7: {
      // With channels innermost, these codes cover the trailing axes, so a slice is one contiguous
      // run. A 1 x 2 x 3 x 4 bottom with code 3 has s = 12 and slices starting at 0 and 12.
      const std::int64_t s = GammaCount();
      for (std::int64_t at = 0; at + s <= n; at += s) {
        NormalizeSlice(x + at, y + at, s, 1, gamma, beta, epsilon_);
      }
      break;
    }
    case 2:
      // Each channel of an (n, h) row across W.
      for (std::int64_t row = 0; row < n; row += w * c) {
        // Values of one channel lie c apart. With w 3 and c 4, channel 1 of the second row reads
        // 13, 17 and 21.
        for (std::int64_t k = 0; k < c; ++k) {
          NormalizeSlice(x + row + k, y + row + k, w, c, gamma, beta, epsilon_);
        }
      }
      break;
    case 4:
      // Each (w, c) of an item down H.
      for (std::int64_t item = 0; item < n; item += h * w * c) {
        // One step down H skips a whole row of w x c values. With h 2, w 3 and c 4, k = 5 reads 5
        // and 17.
        for (std::int64_t k = 0; k < w * c; ++k) {
          NormalizeSlice(x + item + k, y + item + k, h, w * c, gamma, beta, epsilon_);
        }
      }
      break;
  }
  return kOk;
}

void LayerNorm::CheckParam() {
  // The result is dropped, so a mismatch is printed but does not stop the caller.
  ReportParamChecks(layer_name_, {{gamma_type_ == beta_type_, "gamma_type_ == beta_type_"}});
}

}  // namespace ferrolin
