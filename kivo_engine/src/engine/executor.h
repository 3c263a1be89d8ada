// The batch executor behind a KIVOExecutor handle: binds one model that an
// engine holds under a task type, gives it a context, takes the caller's
// input tensors, runs the model's Forward on them and hands the outputs
// back. One caller at a time; it creates no thread and takes no lock of its
// own (Init and Start reach the engine's mutex through Engine::AlterModel).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/context_registry.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

class Engine;
class ParamParser;

// Status codes of the executor.
constexpr int kExecutorInvalidTaskType = 410;
constexpr int kExecutorNullInput = 421;
constexpr int kExecutorInvalidInputLength = 422;
constexpr int kExecutorInvalidInputIndex = 423;
// An input data type code that names no element size.
constexpr int kExecutorInvalidDataType = 427;
constexpr int kExecutorNullPointer = 431;
constexpr int kExecutorInvalidLength = 432;
constexpr int kExecutorInvalidOutputIndex = 433;
constexpr int kExecutorNoModel = 461;
constexpr int kExecutorBadParams = 470;

class Executor {
 public:
  Executor();
  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Binds the model kept under `task_type`: 0, or 461 for a null engine (no
  // line) or an engine without that model.
  virtual int Init(Engine* engine, const std::string& task_type);
  // Copies `length` elements of type `data_type` into input `index`: 421
  // null data, 422 a length below 1, 423 an index outside the inputs that
  // Start sized, 427 a type code without an element size.
  virtual int SetInput(const void* data, int length, int index, int data_type);
  // Lets the model's Finalize fill the outputs; the index is not used. 0.
  virtual int SetInputEnd(int index);
  // The model's Forward on the inputs: its status, 461 without a model, 410
  // for a task type holding neither "model" nor "tool".
  virtual int Forward();
  // Builds the context and sizes the inputs and outputs: 0, 410 for a task
  // type holding neither "model" nor "tool", 461 when the engine no longer
  // holds a model under the task type, 611 for an input_num or output_num
  // outside 0..kMaxTensors.
  virtual int Start();
  virtual int GetOutputNum(int* count);
  // Copies min(*length, element count) elements of output `index`; *length
  // takes that count. 431 null buffer, 433 bad index, 432 negative length,
  // 232 an output that holds nothing.
  virtual int GetOutput(void* buffer, int* length, int index);
  // `dims` has room for MAX_DIMS entries.
  virtual int GetOutputShape(int* dims, int* count, int index);
  virtual int GetOutputDataType(int* type, int index);
  // The version text without a terminating zero; *length in: the room,
  // out: the text's length. 431 null pointers, 432 too little room.
  virtual int GetModelVersion(char* buffer, int* length);

  // Parses the JSON text into the executor's params, replacing the old ones
  // even when it does not parse (470); on success the top context, when
  // there is one, shares the new tree.
  int SetParams(const char* json);
  // The bound model's parameters, or null.
  ParamParser* GetParamParser() const;
  // The context tree of the model kept under `task_type` and of the models
  // it relies on: null for a loop in the relied sequence, context XML that
  // does not parse, a context key nothing is registered under, or a task
  // type the executor cannot find a model for.
  std::shared_ptr<BaseContext> OrderRelied(const std::string& task_type,
                                           std::set<std::string> history);
  // The built-in context kinds ("RetargetContext") are the registry's own.
  void RegisterContexts() {}
  void ClearTensors();
  std::string GetTaskType() const { return task_type_; }

  // Context kinds by key; a test may add its own before Start.
  ContextRegistry& context_creators() { return context_creators_; }
  const std::shared_ptr<BaseContext>& context() const { return context_; }
  const JsonTree& params() const { return params_; }
  const std::shared_ptr<BasicModel>& model() const { return model_; }

  // The most inputs or outputs a model parameter may ask for.
  static constexpr int kMaxTensors = 4096;

 protected:
  // OrderRelied on a model already found. The history is a copy per path,
  // so a model reached twice along one path is refused while two branches
  // may share a relied model (each gets a context of its own).
  std::shared_ptr<BaseContext> BuildContext(const std::string& task_type, const BasicModel& model,
                                            std::set<std::string> history);

  Engine* engine_ = nullptr;
  std::string task_type_;
  std::string model_version_ = "none";
  std::vector<Tensor> inputs_;
  std::vector<Tensor> outputs_;
  std::shared_ptr<BasicModel> model_;
  std::shared_ptr<BaseContext> context_;
  JsonTree params_;
  ContextRegistry context_creators_;
};

}  // namespace kivo
