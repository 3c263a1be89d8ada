// The network object behind the facade: it owns the layers of one network,
// its weight store, its graph records and its worker pool. It builds the
// network from its description, places every layer's output in one shared
// activation arena whose blocks are reused once no later layer reads them,
// runs the layers in order (letting a streaming layer stop a pass while the
// layers that do not depend on it still run), and re-plans on reshapes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/memory_budget.h"
#include "ferrolin/core/net_graph.h"
#include "ferrolin/core/optimizer.h"
#include "ferrolin/core/thread_pool.h"

namespace ferrolin {

class Blob;

class Net {
 public:
  Net() = default;
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  Status Init(const std::string& description, WeightView weights,
              const std::vector<std::string>& init_names);
  // 0, 5 when a layer needs more input, or the first failing layer's status.
  Status Forward();
  Status Reshape(std::int32_t width, std::int32_t height);
  Status ReshapeInput(std::int32_t width, std::int32_t height, std::int32_t num,
                      const std::string& name);
  // After the caller reshaped input blobs itself.
  Status ApplyInputShapes();

  Blob* InputBlob() const;
  // The blob named name + "_output". Allocates nothing once its key buffer
  // has held a name as long, so a host reading its outputs by name on every
  // run stays off the heap.
  Blob* GetBlob(const std::string& name) const;
  Layer* FindLayer(const std::string& name) const;
  std::string LayerName(std::int32_t index) const;
  std::int32_t LayerCount() const;
  std::vector<std::string> InputNames() const;
  void GetInputSize(std::int32_t* height, std::int32_t* width) const;
  std::uint32_t WeightBytes() const { return graph_ != nullptr ? graph_->weight_bytes : 0; }

  // Creates the pool at the first call with two or more threads; later calls
  // change nothing.
  void SetNumThreads(std::int32_t n);
  std::int32_t NumThreads() const { return num_threads_; }
  // Whether an optimizer is set: the weights may then change between passes
  // (a train step, SetWeight, or a caller writing through GetWeight).
  bool HasOptimizer() const { return optimizer_ != nullptr; }
  ThreadPool* Pool() const { return thread_pool_.get(); }

  Status SkipLayer(const std::string& name);
  void CheckParams();
  void ResetStates();

  // Training (net_training.cc). SetOptimizer: 0, or -1 for an id other than
  // 0 (plain SGD), the current optimizer staying; an empty name list trains
  // every layer.
  std::int32_t SetOptimizer(std::uint8_t id, float learning_rate,
                            const std::vector<std::string>& layer_names);
  // One forward pass, the summed loss of the last layer into *loss, the
  // backward walk and one update. 3 without an optimizer or a one-value-per-
  // item loss output; a layer's failure is returned and nothing is updated.
  Status TrainStep(float* loss);
  // Appends one loss layer per description line; 4 when a line fails.
  Status AttachLoss(const std::vector<std::string>& lines);
  Blob* GetLabel(const std::string& name) const;
  Blob* GetWeight(const std::string& name) const;
  Blob* GetGradient(const std::string& name) const;
  std::int32_t SetWeight(const std::string& name, const void* data, std::int32_t bytes);
  // Writes every trainable weight at its record's offset into a buffer of
  // buffer_bytes bytes. 3 without an optimizer, and for a weight that would
  // end past the buffer, is not held as its data type, or whose record is
  // stored in another size; the weights before it stay written.
  Status ExportWeights(void* buffer, std::int64_t buffer_bytes) const;
  bool Training() const { return training_ != 0; }

  Status PrepareLayers();
  Status PlanArena();
  Status BindScratch();

  bool Initialised() const { return initialised_ != 0; }
  void SetInitialised() { initialised_ = 1; }
  bool NeedsMoreInput() const { return need_more_input_ != 0; }
  const std::vector<std::shared_ptr<Layer>>& Layers() const { return layers_; }
  NetGraph* Graph() const { return graph_.get(); }
  MemStore* Store() const { return store_.get(); }
  // Caps what this network may allocate (negative: no cap).
  void SetMemoryBudget(std::int64_t bytes) { budget_.limit = bytes; }

 private:
  // Runs a layer unless it is skipped or constant.
  Status RunLayer(Layer& layer);
  Status SetupNonInputs();
  // True when a layer's output outgrew the block the plan gave it.
  bool OutputsOutgrewPlan() const;
  struct TrainableWeight {
    Blob* blob;
    std::int64_t record_bytes;
  };
  // The weights of the trainable layers, in layer order.
  std::vector<TrainableWeight> TrainableWeights() const;
  // The forward and backward passes of TrainStep, with training_ set.
  Status RunTrainStep(float* loss);

  std::uint8_t initialised_ = 0;
  std::uint8_t need_more_input_ = 0;
  std::int32_t num_threads_ = 1;
  std::unique_ptr<ThreadPool> thread_pool_;
  std::vector<std::shared_ptr<Layer>> layers_;
  std::shared_ptr<NetGraph> graph_;
  std::shared_ptr<MemStore> store_;
  // The store key of GetBlob, kept between calls (one caller at a time).
  mutable std::string blob_key_;
  std::uint8_t pool_created_ = 0;
  std::int32_t planned_width_ = 0, planned_height_ = 0;
  std::int32_t requested_width_ = 0, requested_height_ = 0;
  std::uint8_t training_ = 0;
  std::int32_t loss_layer_count_ = 0;
  std::shared_ptr<Optimizer> optimizer_;
  MemoryBudget budget_;
};

}  // namespace ferrolin
