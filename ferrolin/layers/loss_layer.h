// The frame the element-wise loss layers share: one prediction bottom, a
// label blob of the same shape that the host fills with targets (published
// as the layer name followed by "_label"), a float loss top, and the
// gradient and prediction copy that Backward hands back and reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer.h"

namespace ferrolin {

class LossLayer : public Layer {
 public:
  LossLayer();
  ~LossLayer() override;

  // Line: type name [bottom] [top].
  Status ParseParam(const std::string& line) override;
  Status BindBottom(const StoreHolder& store);
  // Shapes the top (one value per element, or one value when reduced),
  // publishes it, and makes a new zeroed label; 1 when that fails.
  Status Setup(const StoreHolder& store) override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  Blob* Label() const { return label_blob_; }
  Blob* Diff() const { return diff_blob_; }

 protected:
  // Whether the top holds a single value rather than one per element.
  virtual bool Reduced() const { return false; }
  // Keeps the prediction for Backward and shapes the gradient like it.
  Status RecordBottom();
  // True when the bottom, its copy, the label and the gradient all hold n
  // float values, n being the copy's count.
  bool RecordedFits() const;
  // Takes the prediction (on every call, before the type check), then
  // writes top[i] = f(x[i], y[i]); 2 on a non-float bottom.
  template <class F>
  Status ForwardPerElement(F f);
  // diff[i] = f(c[i], y[i]) over the recorded prediction c, and the one edge;
  // 4 when the recorded blobs do not fit.
  template <class F>
  std::vector<Edge> BackwardPerElement(Status* status, F f);

  Blob* bottom_blob_ = nullptr;
  Blob* top_blob_;
  std::string top_blob_name_;
  std::string bottom_blob_name_;
  Blob* diff_blob_;
  Blob* bottom_copy_blob_;
  Blob* label_blob_ = nullptr;
};

template <class F>
Status LossLayer::ForwardPerElement(F f) {
  const Status recorded = RecordBottom();
  if (recorded != kOk) return recorded;
  if (bottom_blob_->DataType() != 4) return kTypeMismatch;
  const std::int32_t n = bottom_blob_->Count();
  if (!RecordedFits() || top_blob_->Count() < n) return kSizeMismatch;
  if (n > 0 && top_blob_->Data() == nullptr) return kMemoryMissing;
  const float* x = bottom_copy_blob_->DataAs<float>();
  const float* y = label_blob_->DataAs<float>();
  float* top = top_blob_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) top[i] = f(x[i], y[i]);
  return kOk;
}

template <class F>
std::vector<Edge> LossLayer::BackwardPerElement(Status* status, F f) {
  if (!RecordedFits()) {
    *status = kSizeMismatch;
    return {};
  }
  const std::int32_t n = bottom_copy_blob_->Count();
  const float* c = bottom_copy_blob_->DataAs<float>();
  const float* y = label_blob_->DataAs<float>();
  float* diff = diff_blob_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) diff[i] = f(c[i], y[i]);
  *status = kOk;
  return {Edge(bottom_blob_, diff_blob_)};
}

// The word after a loss layer's name: "none" 2, "sum" 1, anything else 0
// (mean).
std::int32_t ReadReduction(const std::string& word);
constexpr std::int32_t kReduceMean = 0;
constexpr std::int32_t kReduceSum = 1;
constexpr std::int32_t kReduceNone = 2;

// Reads "type name [reduction] [number] [bottom] [top]", each item only
// while the line has more; a missing one keeps its value.
void ReadReducedLossLine(const std::string& line, std::string* name, std::int32_t* reduction,
                         float* number, std::string* bottom, std::string* top);

// The message of a Backward that received no gradient.
void ReportMissingGradient();

// The smallest float step above 1, added inside the cross-entropy logarithms.
constexpr float kLossEpsilon = 1.1920928955078125e-07f;

}  // namespace ferrolin
