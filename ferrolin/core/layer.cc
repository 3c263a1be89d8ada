/*
 * Gives a layer defaults that succeed without doing anything, and records its weight and gradient
 * blobs.
 */
#include "ferrolin/core/layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

std::vector<Edge> Layer::Backward(const std::vector<Blob*>& grads, Status* status) {
  (void)grads;
  if (status != nullptr) *status = kOk;
  return {};
}

Status Layer::ParseParam(const std::string& line) {
  (void)line;
  return kOk;
}

Status Layer::Setup(const StoreHolder& store) {
  (void)store;
  return kOk;
}

// The two pushes belong together: entry i of the sizes describes weight i, so neither list may
// grow alone.
void Layer::RegisterParamBlob(Blob* blob, std::int32_t offset, std::int64_t record_bytes) {
  blob->SetRole(1);
  blob->SetIndex(offset);
  weight_blobs_.push_back(blob);
  weight_record_bytes_.push_back(record_bytes);
}

void Layer::RegisterGradientBlob(Blob* blob) {
  blob->SetRole(2);
  blob->SetIndex(0);
  grad_blobs_.push_back(blob);
}

}  // namespace ferrolin
