/*
 * Reduces each batch item to one float in two passes over the same matrix, one along its rows and
 * one along its columns. Setup must run first: it shapes the top and sizes row_max_ and
 * column_max_, and Forward refuses to run when those sizes no longer match the bottom. Both arrays
 * are scratch space, refilled for each item.
 */
#include "ferrolin/layers/sym_mean_layer.h"

#include <limits>

#include "ferrolin/core/blob.h"

namespace ferrolin {

SymMeanLayer::SymMeanLayer() : SingleInputLayer(BindMessage::kBottomError) {}

Status SymMeanLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  top_blob_->Reshape(b.Num(), 1, 1, 1, top_type_, top_fl_, b.NumDims(), 0);
  store->SetBlob(layer_name_ + "_output", top_blob_);
  // Sized here, so a bottom that grows with the net's input is followed.
  row_max_.assign(static_cast<size_t>(b.Height()) * static_cast<size_t>(b.Width()), 0.0f);
  column_max_.assign(static_cast<size_t>(b.Channel()), 0.0f);
  return kOk;
}

Status SymMeanLayer::Forward() {
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 4 || top_blob_->DataType() != 4) return kTypeMismatch;
  const std::int64_t rows = std::int64_t{b.Height()} * b.Width();
  const std::int32_t c = b.Channel();
  // An empty bottom leaves here, before the divisions by rows and c.
  if (b.Count() == 0) return kOk;
  if (static_cast<std::int64_t>(row_max_.size()) != rows ||
      static_cast<std::int32_t>(column_max_.size()) != c || top_blob_->Count() < b.Num() ||
      b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  constexpr float kStart = std::numeric_limits<float>::min();
  float* top = top_blob_->DataAs<float>();
  for (std::int32_t item = 0; item < b.Num(); ++item) {
    const float* x = b.DataAs<float>() + item * rows * c;
    for (std::int64_t r = 0; r < rows; ++r) {
      float m = kStart;
      for (std::int32_t k = 0; k < c; ++k) {
        // A NaN compares false and is therefore skipped.
        if (x[r * c + k] > m) m = x[r * c + k];
      }
      row_max_[static_cast<size_t>(r)] = m;
    }
    float a = 0.0f;
    for (float m : row_max_) a += m;
    a = a / static_cast<float>(rows);
    for (std::int32_t k = 0; k < c; ++k) {
      float m = kStart;
      for (std::int64_t r = 0; r < rows; ++r) {
        if (x[r * c + k] > m) m = x[r * c + k];
      }
      column_max_[static_cast<size_t>(k)] = m;
    }
    float s = 0.0f;
    for (float m : column_max_) s += m;
    s = s / static_cast<float>(c);
    // For rows {1, 2} and {3, 4} the row maxima 2 and 4 average 3, the column maxima 3 and 4
    // average 3.5, and 3 is written.
    top[item] = a > s ? s : a;
  }
  return kOk;
}

void SymMeanLayer::CheckParam() {
  const Blob* b = bottom_blob_;
  const bool types = top_type_ == 4 && b != nullptr && b->DataType() == 4;
  // The first check also covers a null bottom, so the second, which reads through b, runs after it
  // has passed.
  if (!ReportParamChecks(layer_name_, {{types, "top_type_ == 4 && bottom_blob_->DataType() == 4"}})) {
    return;
  }
  ReportParamChecks(layer_name_, {{b->Channel() == b->Height() * b->Width(),
                                   "bottom_blob_->Channel() == bottom_blob_->Height() * "
                                   "bottom_blob_->Width()"}});
}

}  // namespace ferrolin
