// "FocalLoss": a classification loss that turns the channel vector of every
// position into class probabilities with a softmax and scores the labelled
// class with -w (1 - p)^gamma ln p, each class carrying its own weight
// (0.625, 0.125, 0.25 for three classes, else 1). Summed, averaged over the
// rows' class weights, or kept per position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/loss_layer.h"

namespace ferrolin {

class FocalLossLayer : public Layer {
 public:
  FocalLossLayer();
  ~FocalLossLayer() override;

  // Line: FocalLoss name [reduction] [gamma] [bottom] [top].
  Status ParseParam(const std::string& line) override;
  // Also makes the class weights, one per bottom channel.
  Status BindBottom(const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  // 2 on a non-float bottom, 4 when a label (truncated) is outside [0, C).
  Status Forward() override;
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  Blob* Label() const { return label_blob_; }
  Blob* Weights() const { return weight_blob_; }
  Blob* Diff() const { return diff_blob_; }

 private:
  // The class of every row, or false when one is outside [0, C).
  bool ReadLabels(std::int32_t rows, std::int32_t classes, std::vector<std::int32_t>* labels) const;
  // The sum of the labelled classes' weights.
  float WeightSum(const std::vector<std::int32_t>& labels) const;

  Blob* bottom_blob_ = nullptr;
  Blob* top_blob_;
  std::string top_blob_name_;
  std::string bottom_blob_name_;
  std::int32_t reduction_ = kReduceMean;
  float gamma_ = 2.0f;
  Blob* diff_blob_ = nullptr;
  Blob* label_blob_ = nullptr;
  Blob* weight_blob_ = nullptr;
  Blob* buffer_blob_ = nullptr;
  Blob* prob_blob_ = nullptr;
  // The rows' classes, sized at Setup so that a step allocates nothing.
  std::vector<std::int32_t> labels_;
};

}  // namespace ferrolin
