/*
 * Takes one network from its description to its passes. Init builds the layers, sets them up,
 * plans the arena and binds the scratch, in that order, since each step reads what the one before
 * it left. Forward then runs the layers by index. The reshape calls set up the non-input layers
 * again and plan anew only when the input or some layer output has outgrown what went before. All
 * of these install the network's budget on the thread first.
 */
#include "ferrolin/core/net.h"

#include <algorithm>
#include <set>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/net_builder.h"

namespace ferrolin {

Net::~Net() {
  // The workers stop before anything they might touch goes away.
  thread_pool_.reset();
  // The graph holds shared pointers to the same layers, so resetting it does not yet destroy them;
  // layers_ still keeps them until the clear.
  store_.reset();
  graph_.reset();
  layers_.clear();
}

Status Net::Init(const std::string& description, WeightView weights,
                 const std::vector<std::string>& init_names) {
  ScopedMemoryBudget scope(&budget_);
  store_ = std::make_shared<MemStore>();
  graph_ = std::make_shared<NetGraph>();
  if (!BuildNet(graph_.get(), description, weights, &layers_, store_, init_names)) {
    return kSizeMismatch;
  }
  if (PrepareLayers() != kOk) return kSizeMismatch;
  Blob* input = InputBlob();
  // With several inputs the second blob is required too, because Reshape resizes it along with the
  // first.
  if (input == nullptr || (graph_->input_count > 1 && GetBlob(LayerName(1)) == nullptr)) {
    Diag(kDiagError, "Net: an input of the %u declared has no blob",
         static_cast<unsigned>(graph_->input_count));
    return kNotFound;
  }
  Status status = PlanArena();
  if (status != kOk) return status;
  planned_height_ = input->Height();
  planned_width_ = input->Width();
  return BindScratch();
}

Status Net::RunLayer(Layer& layer) {
  if (layer.Skipped() || layer.IsConstant()) return kOk;
  return layer.Forward();
}

// A kNeedMoreInput status alone does not end the loop; the layer's NeedsMoreInput flag does. From
// there on only the layers the graph lists as independent of the stopping layer run, and the pass
// still reports kNeedMoreInput.
Status Net::Forward() {
  ScopedMemoryBudget scope(&budget_);
  need_more_input_ = 0;
  std::int32_t stop = -1;
  for (size_t i = 0; i < layers_.size(); ++i) {
    Layer& layer = *layers_[i];
    const Status status = RunLayer(layer);
    if (status != kOk && status != kNeedMoreInput) return status;
    if (layer.NeedsMoreInput()) {
      need_more_input_ = 1;
      stop = static_cast<std::int32_t>(i);
      break;
    }
    layer.SetRequiresGrad(false);
  }
  if (!need_more_input_) return kOk;
  std::vector<std::int32_t> independent;
  graph_->CollectIndependent(stop, &independent);
  // A layer found on several paths runs once, so its state advances once.
  std::set<std::int32_t> ran;
  for (std::int32_t j : independent) {
    // Indices outside layers_ are passed over before the set is asked; a list of 5, 7, 5 runs
    // layer 5, then 7.
    if (j < 0 || static_cast<size_t>(j) >= layers_.size() || !ran.insert(j).second) continue;
    const Status status = RunLayer(*layers_[static_cast<size_t>(j)]);
    if (status != kOk && status != kNeedMoreInput) return status;
  }
  return kNeedMoreInput;
}

Status Net::SetupNonInputs() {
  // The builder puts the inputs first, so this starts after them and leaves alone the shapes the
  // caller has just given their blobs.
  for (size_t i = graph_->input_count; i < layers_.size(); ++i) {
    const Status status = layers_[i]->Setup(store_);
    if (status != kOk) return status;
  }
  return kOk;
}

bool Net::OutputsOutgrewPlan() const {
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (layers_[i]->IsConstant()) continue;
    // A constant layer has no arena block to outgrow, while a layer the plan does not know counts
    // as outgrown. Filling a block exactly is fine: with 400 planned bytes an output of 400 keeps
    // the plan and 401 forces a new one.
    if (i >= graph_->planned_bytes.size() || layers_[i]->OutputBytes() > graph_->planned_bytes[i]) {
      return true;
    }
  }
  return false;
}

Status Net::Reshape(std::int32_t width, std::int32_t height) {
  if (graph_ == nullptr) return kNotFound;
  if (width == requested_width_ && height == requested_height_) return kOk;
  ScopedMemoryBudget scope(&budget_);
  requested_width_ = width;
  requested_height_ = height;
  if (graph_->input_count > 1) {
    Blob* second = GetBlob(LayerName(1));
    if (second == nullptr) return kNotFound;
    second->Reshape(second->Num(), height, width, second->Channel(), second->DataType(),
                    second->Fl(), 4, 0);
  }
  Blob* input = InputBlob();
  if (input == nullptr) return kNotFound;
  input->Reshape(input->Num(), height, width, input->Channel(), input->DataType(), input->Fl(),
                 4, 0);
  Status status = SetupNonInputs();
  if (status != kOk) return status;
  // The planned size stays as it is when the plan is kept, so it describes the arena's plan and
  // not the current input. Planned at 100 x 100, a reshape to 50 x 50 and then to 80 x 80 needs no
  // new plan unless an output outgrew its block.
  const std::int64_t planned = static_cast<std::int64_t>(planned_width_) * planned_height_;
  // The outputs may keep their plan, but a layer's scratch need follows its
  // own shapes, not the input's area (a convolution's columns grow with its
  // output's rows when the batch shrinks): it is met in any case.
  if (planned >= static_cast<std::int64_t>(width) * height && !OutputsOutgrewPlan()) {
    return BindScratch();
  }
  status = PlanArena();
  if (status != kOk) return status;
  planned_height_ = height;
  planned_width_ = width;
  return BindScratch();
}

Status Net::ReshapeInput(std::int32_t width, std::int32_t height, std::int32_t num,
                         const std::string& name) {
  Blob* blob = GetBlob(name);
  if (blob == nullptr) return kNotFound;
  if (blob->Width() == width && blob->Height() == height && blob->Num() == num) return kOk;
  ScopedMemoryBudget scope(&budget_);
  // Taken before the blob changes, and with the batch: going from 10 x 10 x 4 to 20 x 10 x 2 keeps
  // a volume of 400, so only an outgrown output brings a new plan.
  const std::int64_t old_volume = static_cast<std::int64_t>(blob->Width()) * blob->Height() *
                                  blob->Num();
  blob->Reshape(num, height, width, blob->Channel(), blob->DataType(), blob->Fl(), 4, 0);
  Status status = SetupNonInputs();
  if (status != kOk) return status;
  if (old_volume >= static_cast<std::int64_t>(width) * height * num && !OutputsOutgrewPlan()) {
    return BindScratch();  // the scratch need follows the layers' shapes, as above
  }
  status = PlanArena();
  if (status != kOk) return status;
  return BindScratch();
}

Status Net::ApplyInputShapes() {
  Blob* input = InputBlob();
  if (input == nullptr) return kNotFound;
  ScopedMemoryBudget scope(&budget_);
  const std::int32_t h = input->Height();
  const std::int32_t w = input->Width();
  Status status = SetupNonInputs();
  if (status != kOk) return status;
  if (static_cast<std::int64_t>(planned_height_) * planned_width_ <
          static_cast<std::int64_t>(h) * w ||
      OutputsOutgrewPlan()) {
    status = PlanArena();
    if (status != kOk) return status;
  }
  // The scratch need follows the layers' shapes, as above.
  status = BindScratch();
  if (status != kOk) return status;
  // Recorded even when the old plan was kept, so that GetInputSize reports the size now in the
  // blob.
  planned_height_ = h;
  planned_width_ = w;
  return kOk;
}

// The fixed names are tried first, then the name of layer 0, which finds an input the description
// named itself. Null before Init has made the store.
Blob* Net::InputBlob() const {
  if (store_ == nullptr) return nullptr;
  if (Blob* b = store_->GetBlob("data_output")) return b;
  if (Blob* b = store_->GetBlob("data0_output")) return b;
  if (layers_.empty()) return nullptr;
  return store_->GetBlob(LayerName(0) + "_output");
}

Blob* Net::GetBlob(const std::string& name) const {
  if (store_ == nullptr) return nullptr;
  blob_key_.assign(name).append("_output");
  return store_->GetBlob(blob_key_);
}

Layer* Net::FindLayer(const std::string& name) const {
  for (const auto& layer : layers_) {
    if (layer->Name() == name) return layer.get();
  }
  return nullptr;
}

std::string Net::LayerName(std::int32_t index) const {
  // The unsigned cast turns -1 into 4294967295, so one comparison refuses negative and too large
  // indices alike.
  if (static_cast<std::uint32_t>(index) >= layers_.size()) return "";
  return layers_[static_cast<size_t>(index)]->Name();
}

std::int32_t Net::LayerCount() const {
  return graph_ != nullptr ? graph_->LayerCount() - loss_layer_count_ : 0;
}

std::vector<std::string> Net::InputNames() const {
  std::vector<std::string> names;
  if (graph_ == nullptr) return names;
  for (std::uint32_t i = 0; i < graph_->input_count; ++i) {
    names.push_back(LayerName(static_cast<std::int32_t>(i)));
  }
  return names;
}

void Net::GetInputSize(std::int32_t* height, std::int32_t* width) const {
  if (height != nullptr) *height = planned_height_;
  if (width != nullptr) *width = planned_width_;
}

void Net::SetNumThreads(std::int32_t n) {
  // Leaves before pool_created_ is set, so a call with 1 does not use up the single chance to
  // create the pool.
  if (pool_created_ || n < 2 || n == num_threads_) return;
  pool_created_ = 1;
  num_threads_ = n;
  thread_pool_ = std::make_unique<ThreadPool>();
  thread_pool_->SetNumThreads(n);
}

Status Net::SkipLayer(const std::string& name) {
  Layer* layer = FindLayer(name);
  if (layer == nullptr) return kNotFound;
  layer->SetSkip();
  return kOk;
}

void Net::CheckParams() {
  for (const auto& layer : layers_) layer->CheckParam();
}

void Net::ResetStates() {
  for (const auto& layer : layers_) layer->ResetState();
}

Status Net::PrepareLayers() {
  for (size_t i = 0; i < layers_.size(); ++i) {
    Layer& layer = *layers_[i];
    // BuildNet has already run Setup once, before the layers knew their network; this second run
    // lets them take it into account, so SetNet must come first.
    layer.SetNet(this);
    BuildStep step(i < graph_->layer_types.size() ? graph_->layer_types[i] : "", layer.Name(),
                   i < graph_->layer_lines.size() ? graph_->layer_lines[i] : 0);
    const Status status = layer.Setup(store_);
    if (!step.Ok(status, "setup with its network")) return status;
  }
  return kOk;
}

Status Net::PlanArena() {
  if (!graph_->PlanMemory()) {
    Diag(kDiagError, "Net: the layer outputs do not fit in one arena of at most %lld bytes",
         static_cast<long long>(kMaxBlobBytes));
    return kMemoryMissing;
  }
  // The extra 63 bytes pay for rounding the start up to the boundary: a plan of 1000 bytes asks
  // for 1063 and still has 1000 behind ArenaBase, wherever the buffer begins.
  if (store_->EnsureArena(static_cast<std::int64_t>(graph_->arena_size) + kArenaAlign - 1) != kOk) {
    Diag(kDiagError, "Net: the output arena of %lld bytes cannot be had",
         static_cast<long long>(graph_->arena_size) + kArenaAlign - 1);
    return kMemoryMissing;
  }
  std::uint8_t* base = store_->ArenaBase();
  for (size_t i = 0; i < layers_.size() && i < graph_->output_offsets.size(); ++i) {
    // EnsureArena may have replaced the buffer and has zeroed it, so outputs are pointed at it
    // anew and results of an earlier pass are gone.
    if (!layers_[i]->IsConstant()) layers_[i]->SetOutputData(base + graph_->output_offsets[i]);
  }
  return kOk;
}

Status Net::BindScratch() {
  if (store_->EnsureScratch() != kOk) {
    Diag(kDiagError, "Net: the scratch buffer of %lld bytes cannot be had",
         static_cast<long long>(store_->RequestedScratch()));
    return kMemoryMissing;
  }
  // One buffer serves every layer, so a layer cannot count on its contents once another has run.
  for (const auto& layer : layers_) layer->SetScratchData(store_->Scratch());
  return kOk;
}

}  // namespace ferrolin
