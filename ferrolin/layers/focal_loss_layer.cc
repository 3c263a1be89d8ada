/*
 * Computes a class-weighted focal loss over the softmax of each pixel's channels, and its gradient
 * with respect to the bottom. BindBottom finds the input and creates the class weights, then Setup
 * creates the label, probability, gradient and scratch blobs. Labels have to be written into the
 * label blob before Forward. Backward reuses the probabilities Forward left in prob_blob_, so it
 * must follow a Forward on the same input, with the labels unchanged.
 */
#include "ferrolin/layers/focal_loss_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {
namespace {

// The old blob's address dies here, so a blob known to the store has to be registered again after
// each renewal, as the callers do.
void Renew(Blob** blob) {
  delete *blob;
  *blob = new Blob();
}

}  // namespace

FocalLossLayer::FocalLossLayer() : top_blob_(new Blob()) {}

// These six blobs belong to the layer; the bottom is only borrowed and is left alone.
FocalLossLayer::~FocalLossLayer() {
  for (Blob* b : {diff_blob_, label_blob_, weight_blob_, prob_blob_, buffer_blob_, top_blob_}) {
    delete b;
  }
}

Status FocalLossLayer::ParseParam(const std::string& line) {
  ReadReducedLossLine(line, &layer_name_, &reduction_, &gamma_, &bottom_blob_name_,
                      &top_blob_name_);
  return kOk;
}

Status FocalLossLayer::BindBottom(const StoreHolder& store) {
  const Status status = ferrolin::BindBottom(store, BindMessage::kPlain, layer_name_,
                                             bottom_blob_name_, &bottom_blob_);
  if (status != kOk) return status;
  top_blob_->SetOwner(this, 0);
  Renew(&weight_blob_);
  const std::int32_t c = bottom_blob_->Channel();
  store->SetBlob(layer_name_ + "_weight", weight_blob_);
  const Status allocated = weight_blob_->AllocateZero(1, 1, 1, c, 4, 0, 4, 0);
  if (allocated != kOk) return allocated;
  float* w = weight_blob_->DataAs<float>();
  // Each class counts fully by default; only a bottom of exactly three channels gets the preset
  // weights, which add up to 1.
  for (std::int32_t j = 0; j < c; ++j) w[j] = 1.0f;
  if (c == 3) {
    w[0] = 0.625f;
    w[1] = 0.125f;
    w[2] = 0.25f;
  }
  return kOk;
}

Status FocalLossLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  const std::int32_t n = b.Num(), h = b.Height(), w = b.Width(), c = b.Channel();
  // Without reduction there is one loss per pixel, otherwise a single value for the whole batch.
  if (reduction_ == kReduceNone) {
    top_blob_->Reshape(n, h, w, 1, 4, 0, 4, 0);
  } else {
    top_blob_->Reshape(1, 1, 1, 1, 4, 0, 4, 0);
  }
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  Renew(&diff_blob_);
  diff_blob_->SetName(bottom_blob_name_ + "_diff");
  store->SetWeightBlob(diff_blob_->Name(), diff_blob_);
  Status status = diff_blob_->AllocateZero(n, h, w, c, 4, 0, 4, 0);
  Renew(&label_blob_);
  label_blob_->SetName(layer_name_ + "_label");
  store->SetBlob(layer_name_ + "_label", label_blob_);
  // After a failed allocation the later ones are skipped and the first error is kept, but the
  // blobs are still renewed, so no pointer from an earlier Setup survives.
  if (status == kOk) status = label_blob_->AllocateZero(n, h, w, 1, 4, 0, 4, 0);
  Renew(&prob_blob_);
  if (status == kOk) status = prob_blob_->AllocateZero(n, h, w, c, 4, 0, 4, 0);
  Renew(&buffer_blob_);
  buffer_blob_->SetName("focal_loss_layer_buffer");
  if (status == kOk) status = buffer_blob_->AllocateZero(n, h, w, 1, 4, 0, 4, 0);
  // The labels' integer copy is no blob, and the memory budget does not see
  // it: it is made only once the blobs it mirrors were allowed.
  if (status == kOk) labels_.assign(static_cast<size_t>(label_blob_->Count()), 0);
  return status;
}

std::int32_t FocalLossLayer::OutputBytes() { return top_blob_->ByteSize(); }

void FocalLossLayer::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

bool FocalLossLayer::ReadLabels(std::int32_t rows, std::int32_t classes,
                                std::vector<std::int32_t>* labels) const {
  if (static_cast<std::int32_t>(labels->size()) < rows) return false;
  const float* y = label_blob_->DataAs<float>();
  for (std::int32_t r = 0; r < rows; ++r) {
    // Truncation toward zero keeps (-1, C) and nothing else inside [0, C).
    const float v = y[r];
    // Written as a negated test so that NaN, which fails both comparisons, is refused too. With 3
    // classes, 2.9 reads as class 2 and 3.0 is an error.
    if (!(v > -1.0f && v < static_cast<float>(classes))) return false;
    (*labels)[static_cast<size_t>(r)] = static_cast<std::int32_t>(v);
  }
  return true;
}

// Labels index the weights unchecked here, so they must have passed ReadLabels. With three classes
// and the preset weights, labels 0 and 2 give 0.625 + 0.25 = 0.875.
float FocalLossLayer::WeightSum(const std::vector<std::int32_t>& labels) const {
  const float* w = weight_blob_->DataAs<float>();
  const std::int32_t rows = label_blob_->Count();
  float sum = 0.0f;
  for (std::int32_t r = 0; r < rows; ++r) sum += w[labels[static_cast<size_t>(r)]];
  return sum;
}

// Works in passes over the pixels, with buffer holding in turn each row's maximum, its sum of
// exponentials and its loss. The order of the passes matters, as each overwrites what the one
// before it left there.
Status FocalLossLayer::Forward() {
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 4) return kTypeMismatch;
  const std::int32_t c = b.Channel();
  const std::int32_t count = b.Count();
  if (c <= 0 || label_blob_ == nullptr || prob_blob_ == nullptr || buffer_blob_ == nullptr ||
      weight_blob_ == nullptr || weight_blob_->Count() < c) {
    return kSizeMismatch;
  }
  const std::int32_t rows = count / c;
  if (label_blob_->Count() != rows || prob_blob_->Count() != count ||
      buffer_blob_->Count() != rows || top_blob_->Count() < (reduction_ == kReduceNone ? rows : 1)) {
    return kSizeMismatch;
  }
  if (b.Data() == nullptr || prob_blob_->Data() == nullptr || buffer_blob_->Data() == nullptr ||
      label_blob_->Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  // Must precede the loss pass, which uses the labels as array indices.
  if (!ReadLabels(rows, c, &labels_)) return kSizeMismatch;
  const float* x = b.DataAs<float>();
  float* prob = prob_blob_->DataAs<float>();
  float* buffer = buffer_blob_->DataAs<float>();
  const float* w = weight_blob_->DataAs<float>();
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = x + static_cast<std::int64_t>(r) * c;
    float m = row[0];
    for (std::int32_t j = 1; j < c; ++j) {
      if (m < row[j]) m = row[j];
    }
    buffer[r] = m;
  }
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t j = 0; j < c; ++j) {
      const std::int64_t k = static_cast<std::int64_t>(r) * c + j;
      // Taking off the row's maximum leaves the softmax unchanged but makes the largest exponent
      // 0, so exp can't overflow: 1000 and 1001 become -1 and 0.
      prob[k] = x[k] - buffer[r];
    }
  }
  for (std::int32_t k = 0; k < count; ++k) prob[k] = std::exp(prob[k]);
  for (std::int32_t r = 0; r < rows; ++r) {
    float sum = 0.0f;
    for (std::int32_t j = 0; j < c; ++j) sum += prob[static_cast<std::int64_t>(r) * c + j];
    buffer[r] = sum;
  }
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t j = 0; j < c; ++j) prob[static_cast<std::int64_t>(r) * c + j] /= buffer[r];
  }
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int32_t y = labels_[static_cast<size_t>(r)];
    const float p = prob[static_cast<std::int64_t>(r) * c + y];
    // The loss is -w (1 - p)^gamma log(p), which shrinks for pixels already classified well. With
    // w = 1, gamma = 2 and p = 0.5 it is 0.25 * 0.693, about 0.173.
    buffer[r] = ((-w[y]) * std::pow(1.0f - p, gamma_)) * std::log(p);
  }
  float* top = top_blob_->DataAs<float>();
  if (reduction_ == kReduceNone) {
    for (std::int32_t r = 0; r < rows; ++r) top[r] = buffer[r];
    return kOk;
  }
  float sum = 0.0f;
  for (std::int32_t r = 0; r < rows; ++r) sum += buffer[r];
  // The mean divides by the summed weights of the labels present, not by the number of pixels.
  top[0] = reduction_ == kReduceMean ? sum / WeightSum(labels_) : sum;
  return kOk;
}

// Fills diff_blob_ and returns it paired with the bottom. On failure it returns no edges and sets
// the status.
std::vector<Edge> FocalLossLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (grads.empty() || grads[0] == nullptr) {
    ReportMissingGradient();
    *status = kSizeMismatch;
    return {};
  }
  const std::int32_t c = prob_blob_ != nullptr ? prob_blob_->Channel() : 0;
  const std::int32_t count = prob_blob_ != nullptr ? prob_blob_->Count() : 0;
  const std::int32_t rows = c > 0 ? count / c : 0;
  const Blob& g_in = *grads[0];
  // The label test comes last because it reads through label_blob_, whose presence and count the
  // earlier terms establish.
  if (c <= 0 || diff_blob_ == nullptr || label_blob_ == nullptr || weight_blob_ == nullptr ||
      diff_blob_->Count() != count ||
      label_blob_->Count() != rows || g_in.DataType() != 4 ||
      g_in.Count() < (reduction_ == kReduceNone ? rows : 1) || weight_blob_->Count() < c ||
      diff_blob_->Data() == nullptr || prob_blob_->Data() == nullptr || g_in.Data() == nullptr ||
      !ReadLabels(rows, c, &labels_)) {
    *status = kSizeMismatch;
    return {};
  }
  // Has to be the same divisor Forward used, or the gradient would not match the loss.
  const float total = reduction_ == kReduceMean ? WeightSum(labels_) : 1.0f;
  const float* g = g_in.DataAs<float>();
  const float* prob = prob_blob_->DataAs<float>();
  const float* w = weight_blob_->DataAs<float>();
  float* diff = diff_blob_->DataAs<float>();
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int32_t y = labels_[static_cast<size_t>(r)];
    // A reduced loss has a single incoming gradient, shared by all pixels.
    const float go = reduction_ == kReduceNone ? g[r] : g[0];
    const float p = prob[static_cast<std::int64_t>(r) * c + y];
    // This is the derivative of (1 - p)^gamma log(p) by p. For gamma = 2 and p = 0.5 it is 0.693 +
    // 0.5 = 1.193.
    const float d = ((-gamma_) * std::pow(1.0f - p, gamma_ - 1.0f)) * std::log(p) +
                    std::pow(1.0f - p, gamma_) / p;
    const float s = (((-w[y]) * go) * d) / total;
    for (std::int32_t j = 0; j < c; ++j) {
      const std::int64_t k = static_cast<std::int64_t>(r) * c + j;
      const float delta = j == y ? 1.0f : 0.0f;
      // The softmax derivative of p by input j is p (delta - prob[j]), so every channel gets a
      // gradient, not just the labelled one. The value is assigned, so nothing accumulates between
      // calls.
      diff[k] = (s * p) * (delta - prob[k]);
    }
  }
  *status = kOk;
  return {Edge(bottom_blob_, diff_blob_)};
}

}  // namespace ferrolin
