/*
 * Computes the logistic function into a float top and, when gradients are required, prepares its
 * backward pass. Forward then keeps a copy of the output and sizes the gradient blob, so it must
 * run before Backward. Backward needs only that copy and the incoming gradient, not the input
 * values. The gradient blob is entered in the store at bind time, before it has its shape.
 */
#include "ferrolin/layers/sigmoid_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

// Both blobs are owned here and deleted in the destructor; the store and the returned edge receive
// plain pointers to them.
SigmoidLayer::SigmoidLayer() : diff_blob_(new Blob()), output_copy_blob_(new Blob()) {}

SigmoidLayer::~SigmoidLayer() {
  delete diff_blob_;
  delete output_copy_blob_;
}

Status SigmoidLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  // Read to reach the fraction length behind it; Setup shapes a float top whatever it says.
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  return kOk;
}

Status SigmoidLayer::BindBottom(const StoreHolder& store) {
  const Status status = SingleInputLayer::BindBottom(store);
  if (status != kOk) return status;
  top_blob_->SetOwner(this, 0);
  // The bottom's name is known only after parsing, so the gradient is named here and not in the
  // constructor.
  diff_blob_->SetName(bottom_blob_name_ + "_diff");
  store->SetWeightBlob(diff_blob_->Name(), diff_blob_);
  return kOk;
}

Status SigmoidLayer::Setup(const StoreHolder& store) { return ShapeTop(store, 4, top_fl_, 0); }

Status SigmoidLayer::Forward() {
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 1 && b.DataType() != 2 && b.DataType() != 4) return kOk;
  // InputScale turns fixed-point elements into real values before the function is applied; the
  // output scale is 1 because the top is float.
  const Status status = MapElements(b, InputScale(b), top_blob_, 4, 1.0f,
                                    [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
  // Without gradients the pass ends here and spares the copy.
  if (status != kOk || !RequiresGrad()) return status;
  const Status copied = output_copy_blob_->CloneFrom(*top_blob_);
  if (copied != kOk) return copied;
  return diff_blob_->ReshapeLike(b, false);
}

// Failures return no edges and set the status; on success *status keeps the value the caller gave
// it.
std::vector<Edge> SigmoidLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (grads.empty() || grads[0] == nullptr) {
    Diag(kDiagError, "No grad is found in `grads_in` which at least one grad item is needed");
    *status = kSizeMismatch;
    return {};
  }
  const Blob& dy = *grads[0];
  if (bottom_blob_->DataType() != 4 || output_copy_blob_->DataType() != 4 ||
      dy.DataType() != 4 || diff_blob_->DataType() != 4) {
    *status = kTypeMismatch;
    return {};
  }
  // The bottom's count drives the loop, so the other blobs may be longer but not shorter. Null
  // data is accepted when there are no elements.
  const std::int32_t n = bottom_blob_->Count();
  if (dy.Count() < n || output_copy_blob_->Count() < n || diff_blob_->Count() < n ||
      (n > 0 && (dy.Data() == nullptr || diff_blob_->Data() == nullptr))) {
    *status = kSizeMismatch;
    return {};
  }
  const float* g = dy.DataAs<float>();
  const float* y = output_copy_blob_->DataAs<float>();
  float* dx = diff_blob_->DataAs<float>();
  // The derivative is y (1 - y), taken from the saved output without another exp: g = 2 and y =
  // 0.5 give 0.5.
  for (std::int32_t i = 0; i < n; ++i) dx[i] = (g[i] * y[i]) * (1.0f - y[i]);
  return {Edge(bottom_blob_, diff_blob_)};
}

}  // namespace ferrolin
