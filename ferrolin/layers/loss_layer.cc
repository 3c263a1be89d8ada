/*
 * Holds the blobs that element-wise losses share and the checks around them. BindBottom has to
 * succeed before Setup, which shapes the loss top and creates the label. In the forward pass
 * RecordBottom copies the prediction and shapes the gradient, and RecordedFits then guards the
 * loops that read those blobs, both forward and backward.
 */
#include "ferrolin/layers/loss_layer.h"

#include <cstdlib>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

std::int32_t ReadReduction(const std::string& word) {
  if (word == "none") return kReduceNone;
  if (word == "sum") return kReduceSum;
  return kReduceMean;
}

void ReadReducedLossLine(const std::string& line, std::string* name, std::int32_t* reduction,
                         float* number, std::string* bottom, std::string* top) {
  LineReader reader(line);
  std::string word;
  reader.Word(&word);
  reader.Word(name);
  // Items are taken by position, so a reduction word must be present whenever a bottom follows;
  // any other word in its place is consumed and read as mean.
  if (reader.Word(&word)) *reduction = ReadReduction(word);
  // atof gives 0 for a word that is not a number, so such a word overwrites the default.
  if (reader.Word(&word)) *number = static_cast<float>(std::atof(word.c_str()));
  reader.Word(bottom);
  reader.Word(top);
}

void ReportMissingGradient() {
  Diag(kDiagError, "No grad is found in `grads_in` which at least one grad item is needed");
}

LossLayer::LossLayer()
    : top_blob_(new Blob()), diff_blob_(new Blob()), bottom_copy_blob_(new Blob()) {}

// The bottom belongs elsewhere and is not freed. The label is still null if Setup never ran, which
// delete accepts.
LossLayer::~LossLayer() {
  delete top_blob_;
  delete label_blob_;
  delete diff_blob_;
  delete bottom_copy_blob_;
}

Status LossLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  return kOk;
}

Status LossLayer::BindBottom(const StoreHolder& store) {
  // The namespace prefix is needed because the member function of the same name hides the free
  // one.
  const Status status = ferrolin::BindBottom(store, BindMessage::kPlain, layer_name_,
                                             bottom_blob_name_, &bottom_blob_);
  if (status != kOk) return status;
  top_blob_->SetOwner(this, 0);
  return kOk;
}

Status LossLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  if (Reduced()) {
    top_blob_->Reshape(1, 1, 1, 1, 4, 0, 4, 0);
  } else {
    top_blob_->Reshape(b.Num(), b.Height(), b.Width(), b.Channel(), 4, 0, 4, 0);
  }
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  // Each Setup replaces the label, so a pointer obtained earlier from Label() is no longer valid
  // and targets must be filled in again.
  delete label_blob_;
  label_blob_ = new Blob();
  label_blob_->SetName(layer_name_ + "_label");
  store->SetBlob(layer_name_ + "_label", label_blob_);
  return label_blob_->AllocateZero(b.Num(), b.Height(), b.Width(), b.Channel(), 4, 0, 4, 0);
}

std::int32_t LossLayer::OutputBytes() { return top_blob_->ByteSize(); }

void LossLayer::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

// Has to run before RecordedFits, which measures everything against the copy made here.
Status LossLayer::RecordBottom() {
  const Status status = bottom_copy_blob_->CloneFrom(*bottom_blob_);
  if (status != kOk) return status;
  return diff_blob_->ReshapeLike(*bottom_blob_, false);
}

bool LossLayer::RecordedFits() const {
  const std::int32_t n = bottom_copy_blob_->Count();
  if (bottom_copy_blob_->DataType() != 4 || diff_blob_->DataType() != 4) return false;
  // Larger blobs pass, since the loops touch only the first n values. The label's type is not
  // tested here; Setup allocates it as float.
  if (label_blob_ == nullptr || label_blob_->Count() < n || diff_blob_->Count() < n) return false;
  // An empty prediction needs no storage, so null data is accepted when n is 0.
  return n == 0 || (bottom_copy_blob_->Data() != nullptr && diff_blob_->Data() != nullptr &&
                    label_blob_->Data() != nullptr);
}

}  // namespace ferrolin
