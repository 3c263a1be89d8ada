/*
 * Normalises each channel of each batch item by that item's own mean and variance, then optionally
 * scales, shifts and rectifies, writing the bottom's element type. LoadWeights binds the bottom
 * and reads the scale and shift arrays; Setup publishes the top and sizes the per-channel work
 * arrays; Forward picks the element type and calls Normalize once per item. The work arrays are
 * members reused by each item, so items must run one after another.
 */
#include "ferrolin/layers/instance_norm_layer.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

InstanceNormLayer::InstanceNormLayer() : SingleInputLayer(BindMessage::kNamed) { top_type_ = 0; }

InstanceNormLayer::~InstanceNormLayer() = default;

Status InstanceNormLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&exponent_, &use_scale_, &with_relu_, &gamma_type_, &gamma_fl_,
                            &beta_type_, &beta_fl_, &top_type_, &top_fl_});
  reader.Int(&in_place_);
  // The line gives epsilon as a power of ten: an exponent of -5 means 1e-5.
  epsilon_ = std::pow(10.0f, static_cast<float>(exponent_));
  return kOk;
}

Status InstanceNormLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                                      const StoreHolder& store) {
  Status status = BindBottom(store);
  if (status != kOk) return status;
  // The kernels read the arrays as floats and write the bottom's element
  // type into the top (in place, into the bottom itself).
  if (use_scale_ != 0 && (gamma_type_ != 4 || beta_type_ != 4)) {
    Diag(kDiagError, "%s: InstanceNorm scales by float arrays only", layer_name_.c_str());
    return kTypeMismatch;
  }
  if (top_type_ != bottom_blob_->DataType()) {
    Diag(kDiagError, "%s: InstanceNorm keeps its bottom's type %d, not %d", layer_name_.c_str(),
         bottom_blob_->DataType(), top_type_);
    return kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  if (use_scale_ != 0) {
    // The two arrays lie back to back, scale first; each read moves consumed on, so their order
    // must not change.
    status = ReadRawFloats(weights, consumed, b.Num(), 1, 1, b.Channel(), &gamma_blob_);
    if (status == kOk) {
      status = ReadRawFloats(weights, consumed, b.Num(), 1, 1, b.Channel(), &beta_blob_);
    }
    if (status != kOk) {
      Diag(kDiagError, "%s: the weights end before its scale and shift", layer_name_.c_str());
      return status;
    }
  }
  mean_.assign(static_cast<size_t>(b.Channel()), 0.0f);
  inv_.assign(static_cast<size_t>(b.Channel()), 0.0f);
  offset_.assign(static_cast<size_t>(b.Channel()), 0.0f);
  return kOk;
}

Status InstanceNormLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  const Status status = PublishTop(store, b.Num(), b.Height(), b.Width(), b.Channel(), top_type_,
                                   top_fl_, b.NumDims(), 0);
  if (status != kOk) return status;
  // The statistics follow a bottom whose channel count changed.
  mean_.assign(static_cast<size_t>(b.Channel()), 0.0f);
  inv_.assign(static_cast<size_t>(b.Channel()), 0.0f);
  offset_.assign(static_cast<size_t>(b.Channel()), 0.0f);
  return kOk;
}

// An in-place layer asks for no output memory, and SetOutputData then ignores the pointer it is
// given: the top borrows the bottom's data in Forward.
std::int32_t InstanceNormLayer::OutputBytes() {
  return in_place_ != 0 ? 0 : top_blob_->ByteSize();
}

void InstanceNormLayer::SetOutputData(void* data) {
  if (in_place_ == 0) top_blob_->SetDataPointer(data);
}

Status InstanceNormLayer::Forward() {
  // Bound again on every pass, because the bottom's data pointer may have moved since the last
  // one. Memory the top owns is released first.
  if (in_place_ != 0) {
    if (top_blob_->IsAllocated()) top_blob_->Release();
    top_blob_->SetDataPointer(bottom_blob_->Data());
  }
  const Blob& b = *bottom_blob_;
  const std::int64_t item = std::int64_t{b.Height()} * b.Width() * b.Channel();
  // An empty item ends here as success, before the buffer checks and before Normalize would divide
  // by zero positions.
  if (item == 0) return kOk;
  const std::int64_t items = std::max<std::int32_t>(b.Num(), 1);
  // A bottom whose channel count changed without a new Setup is caught here, before Normalize
  // indexes the work arrays by channel.
  if (static_cast<std::int32_t>(mean_.size()) != b.Channel() || b.Data() == nullptr ||
      top_blob_->Data() == nullptr || top_blob_->Count() < item * items ||
      top_blob_->DataType() != b.DataType()) {
    return kMemoryMissing;
  }
  if (use_scale_ != 0 && (gamma_blob_ == nullptr || gamma_blob_->Count() < b.Channel())) {
    return kMemoryMissing;
  }
  return DispatchType(b.DataType(), kOk, [&](auto tag) {
    // Every batch item has its own statistics.
    for (std::int64_t i = 0; i < items; ++i) Normalize<decltype(tag)>(i * item);
    return kOk;
  });
}

// offset counts elements, not bytes, and points at the item's first value. Channels are
// interleaved, so channel k of position p is at p * c + k.
template <typename T>
void InstanceNormLayer::Normalize(std::int64_t offset) {
  const Blob& b = *bottom_blob_;
  const std::int32_t c = b.Channel();
  const std::int64_t positions = std::int64_t{b.Height()} * b.Width();
  const float in_scale = std::is_same_v<T, float> ? 1.0f : std::pow(2.0f, static_cast<float>(-b.Fl()));
  const float out_scale = std::pow(2.0f, static_cast<float>(top_fl_));
  const T* x = b.DataAs<T>() + offset;
  T* y = top_blob_->DataAs<T>() + offset;
  std::vector<float>& mean = mean_;
  // inv_ changes meaning on the way: first the sum of squares, then the inverse deviation, and
  // finally that times gamma.
  std::vector<float>& sq = inv_;
  for (std::int32_t k = 0; k < c; ++k) mean[k] = sq[k] = 0.0f;
  for (std::int64_t p = 0; p < positions; ++p) {
    for (std::int32_t k = 0; k < c; ++k) {
      const float v = static_cast<float>(x[p * c + k]) * in_scale;
      mean[k] += v;
      sq[k] += v * v;
    }
  }
  const float count = static_cast<float>(positions);
  for (std::int32_t k = 0; k < c; ++k) {
    mean[k] /= count;
    sq[k] /= count;
    // Variance is the mean of squares minus the squared mean: values 1 and 3 give 5 - 4 = 1.
    // Epsilon keeps a constant channel, whose variance is 0, from dividing by zero.
    sq[k] = 1.0f / std::sqrt((sq[k] - mean[k] * mean[k]) + epsilon_);
  }
  const bool scaled = use_scale_ != 0;
  // Folds both steps into one multiply and one add per value. With mean 2, factor 1, gamma 3 and
  // beta 0.5 the offset is -5.5, so 3 maps to 9 - 5.5 = 3.5, the same as (3 - 2) * 3 + 0.5. The
  // offset uses the factor already multiplied by gamma.
  if (scaled) {
    const float* gamma = gamma_blob_->DataAs<float>();
    const float* beta = beta_blob_->DataAs<float>();
    for (std::int32_t k = 0; k < c; ++k) {
      sq[k] = sq[k] * gamma[k];
      offset_[k] = -mean[k] * sq[k] + beta[k];
    }
  }
  // A second pass is needed because the statistics must be complete first. Each value is read
  // before its own slot is written, so x and y may be the same memory.
  for (std::int64_t p = 0; p < positions; ++p) {
    for (std::int32_t k = 0; k < c; ++k) {
      const float v = static_cast<float>(x[p * c + k]) * in_scale;
      float r = scaled ? v * sq[k] + offset_[k] : (v - mean[k]) * sq[k];
      if (with_relu_ != 0 && r < 0.0f) r = 0.0f;
      if constexpr (std::is_same_v<T, float>) {
        y[p * c + k] = r;
      } else {
        // Truncated toward zero, then held to the fixed-point range.
        const float s = r * out_scale;
        std::int32_t q = 0;
        // The range is tested before the cast, as converting an out-of-range float to an integer
        // is undefined. NaN fails all three tests and leaves q at 0. With top_fl_ 4, 1.3 becomes
        // 20.8 and then 20.
        if (s >= static_cast<float>(kFixedMax<T>)) {
          q = kFixedMax<T>;
        } else if (s <= static_cast<float>(kFixedMin<T>)) {
          q = kFixedMin<T>;
        } else if (s == s) {
          q = static_cast<std::int32_t>(s);
        }
        y[p * c + k] = static_cast<T>(q);
      }
    }
  }
}

// Reports only that the two types differ; LoadWeights is what refuses non-float arrays, and only
// when scaling is on.
void InstanceNormLayer::CheckParam() {
  ReportParamChecks(layer_name_, {{gamma_type_ == beta_type_, "gamma_type_ == beta_type_"}});
}

}  // namespace ferrolin
