/*
 * Normalises each channel with one multiply and one add, because LoadWeights merges scale, offset,
 * mean and variance beforehand. ParseParam has to come first, as it sets the epsilon and array
 * types LoadWeights uses; Setup then publishes the top that Forward fills. When the bottom is
 * constant, Setup runs Forward itself.
 */
#include "ferrolin/layers/bn_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

BNLayer::BNLayer() : SingleInputLayer(BindMessage::kNamed) { top_type_ = 0; }

BNLayer::~BNLayer() = default;

Status BNLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&exponent_, &use_scale_, &with_relu_, &mean_type_, &mean_fl_,
                            &var_type_, &var_fl_, &gamma_type_, &gamma_fl_, &beta_type_,
                            &beta_fl_, &top_type_, &top_fl_});
  // An exponent of -5 gives 0.00001; the default 0 gives 1.
  epsilon_ = std::pow(10.0f, static_cast<float>(exponent_));
  return kOk;
}

Status BNLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                            const StoreHolder& store) {
  Status status = BindBottom(store);
  if (status != kOk) return status;
  if (bottom_blob_->AllocFlag() == 1) SetConstant(true);
  // The folding reads every array as floats and Forward writes a float top.
  const bool scale_float = use_scale_ == 0 || (gamma_type_ == 4 && beta_type_ == 4);
  // Checked before any record is read, so a rejected layer takes nothing from the weights.
  if (!scale_float || mean_type_ != 4 || var_type_ != 4 || top_type_ != 4) {
    Diag(kDiagError, "%s: BatchNormalization runs on float arrays and a float top only",
         layer_name_.c_str());
    return kTypeMismatch;
  }
  const std::int32_t c = bottom_blob_->Channel();
  if (use_scale_ != 0) {
    status = ReadRawFloats(weights, consumed, 1, 1, 1, c, &gamma_blob_);
    if (status == kOk) status = ReadRawFloats(weights, consumed, 1, 1, 1, c, &beta_blob_);
  } else {
    // Without stored scales, a multiplier of 1 and an offset of 0 let the folding below run
    // unchanged.
    gamma_blob_ = std::make_unique<Blob>();
    beta_blob_ = std::make_unique<Blob>();
    status = gamma_blob_->AllocateZero(1, 1, 1, c, 4, 0, 4, 0);
    if (status == kOk) status = beta_blob_->AllocateZero(1, 1, 1, c, 4, 0, 4, 0);
    for (std::int32_t k = 0; status == kOk && k < c; ++k) gamma_blob_->DataAs<float>()[k] = 1.0f;
  }
  if (status == kOk) status = ReadRawFloats(weights, consumed, 1, 1, 1, c, &mean_blob_);
  if (status == kOk) status = ReadRawFloats(weights, consumed, 1, 1, 1, c, &var_blob_);
  if (status != kOk) {
    Diag(kDiagError, "%s: the weights end before its statistics", layer_name_.c_str());
    return status;
  }
  float* gamma = gamma_blob_->DataAs<float>();
  float* beta = beta_blob_->DataAs<float>();
  const float* mean = mean_blob_->DataAs<float>();
  const float* var = var_blob_->DataAs<float>();
  // Rewrites g * (x - mean) * inv + beta as x * multiplier + offset. With gamma 2, beta 1, mean 3,
  // variance 3 and epsilon 1, inv is 0.5, the multiplier 1 and the offset -2, so x = 5 gives 3
  // either way. From here on the two blobs hold folded values, not the stored ones.
  for (std::int32_t k = 0; k < c; ++k) {
    const float inv = 1.0f / std::sqrt(var[k] + epsilon_);
    // Kept aside because gamma[k] is overwritten before the offset needs the original.
    const float g = gamma[k];
    gamma[k] = g * inv;
    beta[k] = beta[k] - (g * mean[k]) * inv;
  }
  return kOk;
}

Status BNLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  const Status status = PublishTop(store, b.Num(), b.Height(), b.Width(), b.Channel(), top_type_,
                                   top_fl_, b.NumDims(), b.AllocFlag());
  if (status != kOk) return status;
  // Has to follow PublishTop, since Forward writes into the top.
  if (IsConstant()) Forward();
  return kOk;
}

Status BNLayer::Forward() {
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 4) return kTypeMismatch;
  const std::int32_t c = b.Channel();
  const std::int32_t n = b.Count();
  // An empty blob succeeds before the memory tests, so it needs no buffers.
  if (c <= 0 || n == 0) return kOk;
  // gamma_blob_ is still null if LoadWeights has not run, and its count differs if the bottom's
  // channel count has changed since the fold.
  if (gamma_blob_ == nullptr || gamma_blob_->Count() != c || top_blob_->DataType() != 4 ||
      top_blob_->Count() < n || b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const float* x = b.DataAs<float>();
  const float* g = gamma_blob_->DataAs<float>();
  const float* o = beta_blob_->DataAs<float>();
  float* y = top_blob_->DataAs<float>();
  const bool relu = with_relu_ != 0;
  // Channels are interleaved, so each step covers one value of every channel: with 3 channels,
  // x[4] uses multiplier 1. The 64-bit index keeps at + c from overflowing near the end of a large
  // blob.
  for (std::int64_t at = 0; at + c <= n; at += c) {
    for (std::int32_t k = 0; k < c; ++k) {
      float v = x[at + k] * g[k] + o[k];
      if (relu && v < 0.0f) v = 0.0f;
      y[at + k] = v;
    }
  }
  return kOk;
}

void BNLayer::CheckParam() {
  ReportParamChecks(layer_name_, {{top_type_ == 4, "top_type_ == 4"},
                                  {gamma_type_ == beta_type_, "gamma_type_ == beta_type_"},
                                  {mean_type_ == var_type_, "mean_type_ == var_type_"}});
}

}  // namespace ferrolin
