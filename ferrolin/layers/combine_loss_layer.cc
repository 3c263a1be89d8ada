/*
 * Computes a weighted sum of two losses element by element, and the gradient of that sum for each
 * of them. The weights come from two numbers on the layer's line and stay fixed afterwards.
 * Forward fills the top and, when gradients are wanted, shapes the two gradient blobs; Backward
 * takes its length from those blobs, so it depends on an earlier Forward. The layer owns the top
 * and both gradient blobs, while the bottoms are only borrowed.
 */
#include "ferrolin/layers/combine_loss_layer.h"

#include <cmath>
#include <cstdlib>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/layer_protocol.h"
#include "ferrolin/layers/loss_layer.h"

namespace ferrolin {

CombineLossLayer::CombineLossLayer()
    : top_blob_(new Blob()), diff_blob1_(new Blob()), diff_blob2_(new Blob()) {}

CombineLossLayer::~CombineLossLayer() {
  delete diff_blob1_;
  delete diff_blob2_;
  delete top_blob_;
}

Status CombineLossLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string word;
  reader.Word(&word);
  reader.Word(&layer_name_);
  // The fields are positional, so s1 and s2 must be written before the bottoms can be named. A
  // word that is not a number reads as 0 through atof; a missing one leaves the default 1.
  if (reader.Word(&word)) log_var1_ = static_cast<float>(std::atof(word.c_str()));
  if (reader.Word(&word)) log_var2_ = static_cast<float>(std::atof(word.c_str()));
  std::string first, second;
  reader.Word(&first);
  reader.Word(&second);
  reader.Word(&top_blob_name_);
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  bool flag = true;
  if (reader.Flag(&flag)) line_flag_ = flag ? 1 : 0;
  // The names are appended, not replaced: one ParseParam gives the two entries CheckParam asks
  // for, and a second call on the same object would give four.
  bottom_blob_names_.push_back(first);
  bottom_blob_names_.push_back(second);
  return kOk;
}

Status CombineLossLayer::BindBottom(const StoreHolder& store) {
  const Status status =
      BindBottoms(store, BindMessage::kPlain, layer_name_, bottom_blob_names_, &bottom_blobs_);
  if (status != kOk) return status;
  top_blob_->SetOwner(this, 0);
  return kOk;
}

Status CombineLossLayer::Setup(const StoreHolder& store) {
  if (bottom_blobs_.size() != 2) return kNotFound;
  const Blob& first = *bottom_blobs_[0];
  // Both losses are read over the first one's count.
  if (bottom_blobs_[1]->Count() < first.Count()) {
    NoteFailure("the second loss holds %d values, the first %d", bottom_blobs_[1]->Count(),
                first.Count());
    return kSizeMismatch;
  }
  top_blob_->Reshape(first.Num(), first.Height(), first.Width(), first.Channel(), 4, top_fl_, 4, 0);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

// Forward and Backward both take their weights from here, which keeps the gradient in step with
// the loss. With s1 = 1 the weight is 0.5 * 0.368 = 0.184; with s1 = 0 it is 0.5.
float CombineLossLayer::FirstWeight() const { return 0.5f * std::exp(-log_var1_); }

float CombineLossLayer::SecondWeight() const { return std::exp(-log_var2_); }

Status CombineLossLayer::Forward() {
  if (bottom_blobs_.size() != 2) return kNotFound;
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  if (a.DataType() != 4 || b.DataType() != 4) return kTypeMismatch;
  const std::int32_t n = top_blob_->Count();
  if (a.Count() < n || b.Count() < n) return kSizeMismatch;
  if (n > 0 && (a.Data() == nullptr || b.Data() == nullptr || top_blob_->Data() == nullptr)) {
    return kMemoryMissing;
  }
  const float w1 = FirstWeight();
  const float w2 = SecondWeight();
  const float* l1 = a.DataAs<float>();
  const float* l2 = b.DataAs<float>();
  float* top = top_blob_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) {
    // With s1 = s2 = 1 and losses 2 and 3 this is 0.368 + 1.104 + 0.5 + 0.5 = 2.472. The last two
    // terms don't depend on the losses, so Backward has no counterpart for them.
    top[i] = ((w1 * l1[i] + w2 * l2[i]) + 0.5f * log_var1_) + 0.5f * log_var2_;
  }
  // The top is already complete here, so an error from the lines below concerns the gradient blobs
  // alone.
  if (!RequiresGrad()) return kOk;
  const Status status = diff_blob1_->ReshapeLike(a, false);
  if (status != kOk) return status;
  return diff_blob2_->ReshapeLike(b, false);
}

std::vector<Edge> CombineLossLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (grads.empty() || grads[0] == nullptr) {
    ReportMissingGradient();
    *status = kSizeMismatch;
    return {};
  }
  const Blob& g_in = *grads[0];
  // A gradient longer than n is accepted and its tail ignored; a shorter one is refused before
  // anything is written.
  const std::int32_t n = diff_blob1_->Count();
  if (bottom_blobs_.size() != 2 || g_in.DataType() != 4 || g_in.Count() < n ||
      diff_blob2_->Count() < n || diff_blob1_->DataType() != 4 || diff_blob2_->DataType() != 4 ||
      (n > 0 && (g_in.Data() == nullptr || diff_blob1_->Data() == nullptr ||
                 diff_blob2_->Data() == nullptr))) {
    *status = kSizeMismatch;
    return {};
  }
  const float w1 = FirstWeight();
  const float w2 = SecondWeight();
  const float* g = g_in.DataAs<float>();
  float* d1 = diff_blob1_->DataAs<float>();
  float* d2 = diff_blob2_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) {
    d1[i] = w1 * g[i];
    d2[i] = w2 * g[i];
  }
  *status = kOk;
  // The edges carry plain pointers to blobs this layer deletes in its destructor and overwrites on
  // the next Backward, so use them before either happens.
  return {Edge(bottom_blobs_[0], diff_blob1_), Edge(bottom_blobs_[1], diff_blob2_)};
}

void CombineLossLayer::CheckParam() {
  // The integer types 1 and 2 need a nonzero fraction length, while type 4 passes with any. A
  // failure is only logged; no status reaches the caller.
  const bool ok = (top_type_ == 1 || top_type_ == 2 || top_type_ == 4) && !layer_name_.empty() &&
                  !top_blob_name_.empty() && bottom_blob_names_.size() == 2 &&
                  (top_type_ == 4 || top_fl_ != 0);
  if (ok) return;
  Diag(kDiagError, "%s parameters error.", layer_name_.c_str());
  Diag(kDiagError, "top = %d", top_type_);
}

std::int32_t CombineLossLayer::OutputBytes() { return top_blob_->ByteSize(); }

void CombineLossLayer::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

}  // namespace ferrolin
