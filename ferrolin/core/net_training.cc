// The training side of the network object: the optimizer, the attached loss
// layers, one step of forward pass, backward walk and update, and the
// operations on single weights.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/grad_acc.h"
#include "ferrolin/core/net.h"

namespace ferrolin {
namespace {

// What the backward walk keeps for one node: the gradients that arrived at
// each of its outputs, and the sums it made where two arrived at one.
struct NodeGradients {
  // Borrowed pointers, one per output: the seed, a gradient handed over by an edge, or the sum
  // held at the same index of `owned`. Null means nothing has arrived.
  std::vector<Blob*> incoming;
  std::vector<std::shared_ptr<Blob>> owned;
};

// Holds the flag at 1 for the length of a scope, so each return path of a step resets it. It
// resets to 0, not to the earlier value, so scopes on one flag must not nest.
class TrainingFlag {
 public:
  explicit TrainingFlag(std::uint8_t* flag) : flag_(flag) { *flag_ = 1; }
  ~TrainingFlag() { *flag_ = 0; }
  TrainingFlag(const TrainingFlag&) = delete;
  TrainingFlag& operator=(const TrainingFlag&) = delete;

 private:
  std::uint8_t* flag_;
};

}  // namespace

std::int32_t Net::SetOptimizer(std::uint8_t id, float learning_rate,
                               const std::vector<std::string>& layer_names) {
  // An empty list means every layer present now. The names are copied at this point, so a layer
  // attached later is not in the set.
  std::unordered_set<std::string> names(layer_names.begin(), layer_names.end());
  if (layer_names.empty()) {
    for (const auto& layer : layers_) names.insert(layer->Name());
  }
  // Only id 0 is accepted; another id leaves the previous optimizer in place.
  if (id != 0) {
    Diag(kDiagError, "Unsupported Optimizer for ID = %u", static_cast<unsigned>(id));
    return -1;
  }
  optimizer_ = std::make_shared<SGDOptimizer>(learning_rate, std::move(names));
  return 0;
}

std::vector<Net::TrainableWeight> Net::TrainableWeights() const {
  std::vector<TrainableWeight> weights;
  if (optimizer_ == nullptr) return weights;
  for (const auto& layer : layers_) {
    if (!optimizer_->IsTrainable(layer.get())) continue;
    const std::vector<Blob*>& blobs = layer->WeightBlobs();
    const std::vector<std::int64_t>& records = layer->WeightRecordBytes();
    for (size_t i = 0; i < blobs.size(); ++i) {
      // -1 marks a weight whose record size is unknown; ExportWeights then skips its size
      // comparison. Blob pointers are passed on unchecked, so callers test for null.
      weights.push_back({blobs[i], i < records.size() ? records[i] : -1});
    }
  }
  return weights;
}

Status Net::TrainStep(float* loss) {
  // The optimizer decides which layers train: without one there is no step.
  if (optimizer_ == nullptr || graph_ == nullptr || layers_.empty()) return kNotFound;
  ScopedMemoryBudget scope(&budget_);
  TrainingFlag flag(&training_);
  return RunTrainStep(loss);
}

Status Net::RunTrainStep(float* loss) {
  // Set before the forward pass, so layers already know during it whether they are being trained.
  for (const auto& layer : layers_) layer->SetRequiresGrad(optimizer_->IsTrainable(layer.get()));
  for (const auto& layer : layers_) {
    if (layer->Skipped()) continue;
    const Status status = layer->Forward();
    if (status != kOk && status != kNeedMoreInput) return status;
  }

  // The last layer supplies the loss, read from the blob that carries its name.
  Layer* last = layers_.back().get();
  Blob* out = GetBlob(last->Name());
  if (out == nullptr || out->Num() <= 0) return kNotFound;
  // Exactly one value per item is required: a Num of 8 needs a Count of 8.
  if (out->Count() != out->Num()) {
    Diag(kDiagError, "Size of `Num` must be same as `Count`");
    return kNotFound;
  }
  if (out->DataType() != 4) return kTypeMismatch;
  if (out->Data() == nullptr) return kMemoryMissing;
  float sum = 0.0f;
  const float* values = out->DataAs<float>();
  // The loss is a sum, not a mean: four items at 0.5 give 2.0. It is stored before the backward
  // walk, so the caller has it even if a later step fails.
  for (std::int32_t i = 0; i < out->Num(); ++i) sum += values[i];
  if (loss != nullptr) *loss = sum;

  std::vector<Blob*> weights;
  for (const TrainableWeight& w : TrainableWeights()) weights.push_back(w.blob);
  for (Blob* w : weights) {
    if (w == nullptr) continue;
    Blob* g = w->GetGrad();
    if (!g->IsAllocated()) return kMemoryMissing;
    // Cleared before the walk, so that the update does not work on values left from the previous
    // step.
    g->Zero();
  }

  Blob seed;
  if (seed.ReshapeLike(*out, false) != kOk) return kMemoryMissing;
  float* ones = seed.DataAs<float>();
  // The derivative of a sum with respect to each of its terms is 1, hence a seed of ones shaped
  // like the output.
  std::fill(ones, ones + seed.Count(), 1.0f);

  std::unordered_map<Node*, NodeGradients> state;
  // Sums of a node that was queued again after it ran: an edge it returned
  // may still point at one until the step ends.
  std::vector<std::shared_ptr<Blob>> retired;
  std::vector<Node*> queue;
  auto enqueue = [&](Node* node) {
    queue.push_back(node);
    NodeGradients& g = state[node];
    for (auto& blob : g.owned) {
      if (blob != nullptr) retired.push_back(std::move(blob));
    }
    // Slots are sized anew at each queueing; a negative output count is treated as none.
    const auto outputs = static_cast<size_t>(std::max<std::int32_t>(node->NumOutputs(), 0));
    g.incoming.assign(outputs, nullptr);
    g.owned.assign(outputs, nullptr);
  };
  enqueue(last);
  if (state[last].incoming.empty()) return kSizeMismatch;
  state[last].incoming[0] = &seed;

  while (!queue.empty()) {
    // Largest id first: every later reader of a node has sent its part.
    auto top = std::max_element(queue.begin(), queue.end(),
                                [](Node* a, Node* b) { return a->GetId() < b->GetId(); });
    // Copied out first, because the erase invalidates the iterator.
    Node* node = *top;
    queue.erase(top);
    Status status = kOk;
    const std::vector<Edge> edges = node->Backward(state[node].incoming, &status);
    if (status != kOk) return status;
    std::fill(state[node].incoming.begin(), state[node].incoming.end(), nullptr);
    for (const Edge& edge : edges) {
      // The gradient stops at a node that is not trained, so layers behind it receive nothing
      // along this path. Accumulators always pass this test.
      if (!edge.IsValid() || !optimizer_->IsTrainable(edge.GetNode())) continue;
      Node* target = edge.GetNode();
      // A node still waiting must not be queued again: enqueue would wipe the gradients it has
      // already received.
      if (std::find(queue.begin(), queue.end(), target) == queue.end()) enqueue(target);
      NodeGradients& g = state[target];
      const std::int32_t index = edge.OutputIndex();
      if (index < 0 || static_cast<size_t>(index) >= g.incoming.size()) return kSizeMismatch;
      Blob*& slot = g.incoming[static_cast<size_t>(index)];
      // A single gradient is borrowed without a copy. A second one goes into a new blob, so
      // neither source is overwritten. With 1, 2 and 4 arriving, the slot holds 1, then a sum of
      // 3, then a sum of 7, and the 3 moves to `retired`.
      if (slot == nullptr) {
        slot = edge.Gradient();
        continue;
      }
      const Blob& add = *edge.Gradient();
      auto sum_blob = std::make_shared<Blob>();
      if (sum_blob->Allocate(add.Num(), add.Height(), add.Width(), add.Channel(), add.DataType(),
                             add.Fl(), add.NumDims(), 0) != kOk) {
        return kMemoryMissing;
      }
      const Status summed = slot->Axpy(add, sum_blob.get(), 1.0f);
      if (summed != kOk) return summed;
      if (g.owned[static_cast<size_t>(index)] != nullptr) {
        retired.push_back(std::move(g.owned[static_cast<size_t>(index)]));
      }
      g.owned[static_cast<size_t>(index)] = sum_blob;
      slot = sum_blob.get();
    }
  }
  // Reached only after the whole walk succeeded; an earlier failure returns before the optimizer
  // touches a weight.
  return optimizer_->Update(weights);
}

Status Net::AttachLoss(const std::vector<std::string>& lines) {
  if (graph_ == nullptr || store_ == nullptr) return kNotFound;
  ScopedMemoryBudget scope(&budget_);
  const size_t before = layers_.size();
  const bool attached = graph_->AttachLoss(lines, &layers_, store_);
  // Every loss layer attached so far, by this call or an earlier one, stays
  // out of the count of the network's own layers.
  loss_layer_count_ += static_cast<std::int32_t>(layers_.size() - before);
  // Skipped when the very first line failed, since nothing was added that needs a place.
  if (layers_.size() != before) {
    // Those attached before a failing line get their place like the others.
    Status status = PrepareLayers();
    if (status != kOk) return status;
    status = PlanArena();
    if (status != kOk) return status;
    if (Blob* input = InputBlob()) {
      planned_height_ = input->Height();
      planned_width_ = input->Width();
    }
    status = BindScratch();
    if (status != kOk) return status;
  }
  // A failing line is reported even though the layers before it are attached and prepared; an
  // error from the preparation takes precedence.
  return attached ? kOk : kSizeMismatch;
}

Blob* Net::GetLabel(const std::string& name) const {
  return store_ != nullptr ? store_->GetBlob(name + "_label") : nullptr;
}

Blob* Net::GetWeight(const std::string& name) const {
  if (optimizer_ == nullptr) {
    DiagWithoutBreak(kDiagError, "Err: optimizer has not been set!");
    return nullptr;
  }
  // Searches trained layers only, so a weight of an untrained layer gives null. The first
  // non-empty match wins.
  for (const TrainableWeight& w : TrainableWeights()) {
    if (w.blob != nullptr && w.blob->Name() == name && w.blob->ByteSize() > 0) return w.blob;
  }
  return nullptr;
}

Blob* Net::GetGradient(const std::string& name) const {
  if (optimizer_ == nullptr) return nullptr;
  for (const auto& layer : layers_) {
    if (!optimizer_->IsTrainable(layer.get())) continue;
    for (Blob* g : layer->GradBlobs()) {
      if (g != nullptr && g->Name() == name && g->ByteSize() > 0) return g;
    }
  }
  return nullptr;
}

std::int32_t Net::SetWeight(const std::string& name, const void* data, std::int32_t bytes) {
  if (optimizer_ == nullptr) {
    DiagWithoutBreak(kDiagError, "Err: optimizer has not been set!");
    return -1;
  }
  if (data == nullptr || bytes <= 0) return -1;
  for (const TrainableWeight& w : TrainableWeights()) {
    Blob* blob = w.blob;
    // The size must match exactly; a blob of the right name but another size is passed over, and
    // the call ends in -1 if no other fits.
    if (blob == nullptr || blob->Name() != name || blob->ByteSize() != bytes) continue;
    if (blob->Data() == nullptr) return -1;
    // A raw byte copy without conversion: the data must already be in the blob's own element type.
    std::memcpy(blob->Data(), data, static_cast<size_t>(bytes));
    return 0;
  }
  return -1;
}

// Writes each trained weight back at its byte offset in the weight buffer. Other bytes stay as the
// caller supplied them, and weights with a negative index or no bytes are skipped. Checks run
// weight by weight, so a failure can leave earlier weights already written.
Status Net::ExportWeights(void* buffer, std::int64_t buffer_bytes) const {
  if (optimizer_ == nullptr || buffer == nullptr || buffer_bytes < 0) return kNotFound;
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (const TrainableWeight& w : TrainableWeights()) {
    const Blob* blob = w.blob;
    if (blob == nullptr || blob->Index() < 0 || blob->ByteSize() <= 0) continue;
    const std::int64_t offset = blob->Index();
    const std::int64_t bytes = blob->ByteSize();
    // A weight whose record holds another form (the compressed and
    // fixed-point encodings) has no place of its own size to go back to.
    if (blob->DataType() != blob->ConvertedElemSize()) return kNotFound;
    if (w.record_bytes >= 0 && w.record_bytes != bytes) return kNotFound;
    // For example, 400 bytes at offset 128 need a buffer of at least 528.
    if (offset + bytes > buffer_bytes || blob->Data() == nullptr) return kNotFound;
    std::memcpy(out + offset, blob->Data(), static_cast<size_t>(bytes));
  }
  return kOk;
}

}  // namespace ferrolin
