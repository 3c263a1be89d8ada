/*
 * Runs one engine model for one caller. Init fetches the model, Start builds its context and sizes
 * the tensor slots, SetInput fills inputs_, and Forward or SetInputEnd has the model write
 * outputs_, which the getters then read by index. Start has to come before SetInput because there
 * are no input slots until then. The shared pointer in model_ keeps the model alive after the
 * engine deletes it, though Start still insists that the engine has one of that task type.
 * Parameters from SetParams reach the model through context_.
 */
#include "kivo_engine/src/engine/executor.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/engine/engine.h"

namespace kivo {
namespace {

// Looks for the word anywhere in the text, so a task type "my_model_2" holds "model".
bool Holds(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// The model the engine keeps under `task_type` (under the engine's mutex),
// or null.
std::shared_ptr<BasicModel> EngineModel(Engine* engine, const std::string& task_type) {
  if (engine == nullptr) return nullptr;
  ModelRequest request;
  request.action = "get";
  request.task_type = task_type;
  // The returned status is not needed: a "get" that finds nothing leaves request.model null, and
  // that is what the caller receives.
  engine->AlterModel(&request);
  return request.model;
}

}  // namespace

Executor::Executor() { RegisterContexts(); }

Executor::~Executor() {
  ClearTensors();
  KIVO_LOG(kLogInfo) << "delete base executor\n";
}

int Executor::Init(Engine* engine, const std::string& task_type) {
  task_type_ = task_type;
  // The engine is not owned. It has to stay alive while the executor is used, since Start,
  // OrderRelied and BuildContext go back to it.
  engine_ = engine;
  if (engine == nullptr) return kExecutorNoModel;
  std::shared_ptr<BasicModel> model = EngineModel(engine, task_type);
  if (model == nullptr) {
    KIVO_LOG(kLogError) << "Failed to get model handle from engine\n";
    return kExecutorNoModel;
  }
  model_ = std::move(model);
  return 0;
}

int Executor::Start() {
  // The executor keeps its own model, but a model the engine has let go
  // (deleted, or replaced and gone) is no longer one to start.
  if (model_ == nullptr || EngineModel(engine_, task_type_) == nullptr) {
    KIVO_LOG(kLogError) << "No model of task type " << task_type_ << " in the engine.\n";
    return kExecutorNoModel;
  }
  // Context data gives a fresh context at each Start. If there is none yet, or BuildContext
  // returned null, a plain BaseContext carrying params_ stands in, so that Forward has a context
  // to pass.
  if (!model_->context_data().empty()) context_ = BuildContext(task_type_, *model_, {});
  if (context_ == nullptr) {
    context_ = std::make_shared<BaseContext>();
    context_->SetParams(params_);
  }

  // This test comes first, so a task type with both words, such as "tool_model", is treated as a
  // model.
  if (Holds(task_type_, "model")) {
    const ParamParser* parser = model_->param_parser().get();
    const int input_num = parser != nullptr ? parser->GetInt("input_num", 1) : 1;
    const int output_num = parser != nullptr ? parser->GetInt("output_num", 1) : 1;
    // Checked before the casts below: -1 turned into size_t would ask for an enormous vector.
    if (input_num < 0 || input_num > kMaxTensors || output_num < 0 || output_num > kMaxTensors) {
      KIVO_LOG(kLogError) << "Invalid input_num " << input_num << " or output_num " << output_num
                          << " of task type " << task_type_ << ".\n";
      return kParamLoadFailed;
    }
    inputs_.resize(static_cast<size_t>(input_num));
    outputs_.resize(static_cast<size_t>(output_num));
    model_version_ = parser != nullptr ? parser->GetString("model_version", "none") : "none";
    model_->Reset();
    return 0;
  }
  if (Holds(task_type_, "tool")) {
    // A tool does not read its counts from the model: it has one input and one output, so 0 is the
    // only valid index for SetInput.
    inputs_.resize(1);
    outputs_.resize(1);
    return 0;
  }
  KIVO_LOG(kLogError) << "invalid task type " << task_type_ << ".\n";
  return kExecutorInvalidTaskType;
}

// Builds a context for a task type given by name. The executor's own type uses the model it
// already holds, even if the engine has dropped it; other types are looked up in the engine.
std::shared_ptr<BaseContext> Executor::OrderRelied(const std::string& task_type,
                                                   std::set<std::string> history) {
  std::shared_ptr<BasicModel> model =
      task_type == task_type_ && model_ != nullptr ? model_ : EngineModel(engine_, task_type);
  if (model == nullptr) {
    KIVO_LOG(kLogError) << "Failed to get model handle from engine\n";
    return nullptr;
  }
  return BuildContext(task_type, *model, std::move(history));
}

std::shared_ptr<BaseContext> Executor::BuildContext(const std::string& task_type,
                                                    const BasicModel& model,
                                                    std::set<std::string> history) {
  // history holds the task types on the path down to this call, and each branch gets its own copy.
  // If a relies on b and b on a, the third call finds "a" and returns null. If a relies on b and
  // c, and both rely on d, that is no loop: d gets one context under b and another under c.
  if (history.count(task_type) != 0) {
    KIVO_LOG(kLogError) << "Loop exists in the relied sequence.\n";
    return nullptr;
  }
  history.insert(task_type);

  const SubmodelPack pack(model.context_data(), 0);
  const std::string xml = pack.GetFile("xml");
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) {
    KIVO_LOG(kLogError) << "Failed to load xml\n";
    return nullptr;
  }
  const std::string key = doc.child("context").child("context_key").text().get();
  std::shared_ptr<BaseContext> context = context_creators_.Create(key);
  if (context == nullptr) return nullptr;
  context->SetParams(params_);
  // The relied contexts are added only after this, so Parse cannot count on finding them.
  context->Parse(pack);

  // A relied model is the one the engine keeps under its name now; one the
  // engine has dropped since is still held by the model's own map.
  for (const auto& [name, held] : model.relied_models()) {
    std::shared_ptr<BasicModel> relied = EngineModel(engine_, name);
    if (relied == nullptr) relied = held;
    // A relied model without context data gets no entry at all, while one whose context fails to
    // build gets a null entry. Code that reads relied_contexts() has to expect both.
    if (relied == nullptr || relied->context_data().empty()) continue;
    context->relied_contexts()[name] = BuildContext(name, *relied, history);
  }
  return context;
}

// The length counts elements, not bytes: 160 elements of a 4-byte type need 640 readable bytes at
// data. The slot becomes a one-dimensional tensor of that length.
int Executor::SetInput(const void* data, int length, int index, int data_type) {
  if (data == nullptr) {
    KIVO_LOG(kLogError) << "Invalid NULL input pointer.\n";
    return kExecutorNullInput;
  }
  if (length < 1) {
    KIVO_LOG(kLogError) << "Invalid input len: " << length << ".\n";
    return kExecutorInvalidInputLength;
  }
  // inputs_ gets its size in Start, so before that every index is refused. With two slots, 0 and 1
  // pass. The sign is tested first because the cast would turn a negative index into a huge one.
  if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) {
    KIVO_LOG(kLogError) << "Invalid input index: " << index << ".\n";
    return kExecutorInvalidInputIndex;
  }
  // Without an element size the tensor would claim elements it holds no
  // bytes for.
  if (TensorElementSize(data_type) == 0) {
    KIVO_LOG(kLogError) << "Invalid input data type: " << data_type << ".\n";
    return kExecutorInvalidDataType;
  }
  Tensor& slot = inputs_[static_cast<size_t>(index)];
  // The same shape and type again, in a buffer nobody else holds: refilled
  // in place, so a caller that feeds a stream one frame per call allocates
  // nothing after its first.
  if (slot.DataType() == data_type && slot.NumDims() == 1 && slot.ElementCount() == length &&
      slot.SoleOwner()) {
    // Sole ownership matters here: if a model had kept this tensor, writing into it would change
    // data the model still reads.
    std::memcpy(slot.Data(), data, static_cast<size_t>(slot.ByteCount()));
    return 0;
  }
  // Reached on first use, or when the length, type, shape or ownership rules out a refill.
  slot = Tensor(TensorDims::FromVector({static_cast<int64_t>(length)}), data_type, data);
  return 0;
}

// The argument is ignored, as the end applies to the whole model. Earlier outputs are dropped
// first, so the getters then see only what Finalize wrote. Without a model nothing happens and the
// result is 0.
int Executor::SetInputEnd(int) {
  if (model_ != nullptr) {
    outputs_.clear();
    model_->Finalize(context_.get(), &outputs_);
  }
  return 0;
}

int Executor::Forward() {
  if (model_ == nullptr) {
    KIVO_LOG(kLogError) << "Null model handle.\n";
    return kExecutorNoModel;
  }
  if (!Holds(task_type_, "model") && !Holds(task_type_, "tool")) {
    KIVO_LOG(kLogError) << "invalid task type " << task_type_ << ".\n";
    return kExecutorInvalidTaskType;
  }
  // Cleared after the checks, so a refused call leaves the previous outputs readable. The model
  // starts from an empty list, not from the slots that Start sized.
  outputs_.clear();
  return model_->Forward(inputs_, &outputs_, context_.get());
}

// Between Start and the first Forward this is the count that Start set. Afterwards it is the
// number of tensors the model left in outputs_.
int Executor::GetOutputNum(int* count) {
  if (count == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL pointer, num: " << static_cast<const void*>(count) << "\n";
    return kExecutorNullPointer;
  }
  *count = static_cast<int>(outputs_.size());
  return 0;
}

int Executor::GetOutput(void* buffer, int* length, int index) {
  if (buffer == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL output pointer.\n";
    return kExecutorNullPointer;
  }
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) {
    KIVO_LOG(kLogError) << "invalid output index " << index << ".\n";
    return kExecutorInvalidOutputIndex;
  }
  // A null length is no room at all.
  if (length == nullptr || *length < 0) {
    KIVO_LOG(kLogError) << "invalid output len: " << (length != nullptr ? *length : -1) << ".\n";
    return kExecutorInvalidLength;
  }
  const Tensor& output = outputs_[static_cast<size_t>(index)];
  if (output.ElementCount() <= 0 || output.Data() == nullptr) {
    KIVO_LOG(kLogError) << "No data.\n";
    return kTensorNoData;
  }
  // On entry *length is the room in elements, on return the number copied. With 10 elements in the
  // output, a length of 4 copies the first 4 and stays 4, and a length of 100 becomes 10. A length
  // of 0 copies nothing and still succeeds.
  const int64_t count = std::min<int64_t>(*length, output.ElementCount());
  *length = static_cast<int>(count);
  std::memcpy(buffer, output.Data(), static_cast<size_t>(count * output.ElementSize()));
  return 0;
}

int Executor::GetOutputShape(int* dims, int* count, int index) {
  if (dims == nullptr || count == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL pointer, out: " << static_cast<const void*>(dims)
                        << ", len: " << static_cast<const void*>(count) << ".\n";
    return kExecutorNullPointer;
  }
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) {
    KIVO_LOG(kLogInfo) << "invalid shape index " << index << ".\n";
    return kExecutorInvalidOutputIndex;
  }
  // The count is only written, never read as a capacity, so dims must have room for the output's
  // dimensions, up to MAX_DIMS. A 2 by 3 output gives a count of 2 and the dims 2 and 3.
  const Tensor& output = outputs_[static_cast<size_t>(index)];
  *count = std::min(output.NumDims(), MAX_DIMS);
  for (int i = 0; i < *count; ++i) dims[i] = output.Dim(i);
  return 0;
}

int Executor::GetOutputDataType(int* type, int index) {
  if (type == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL pointer, type: " << static_cast<const void*>(type) << "\n";
    return kExecutorNullPointer;
  }
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) {
    KIVO_LOG(kLogError) << "invalid output index " << index << "\n";
    return kExecutorInvalidOutputIndex;
  }
  *type = outputs_[static_cast<size_t>(index)].DataType();
  return 0;
}

int Executor::GetModelVersion(char* buffer, int* length) {
  if (buffer == nullptr || length == nullptr) {
    KIVO_LOG(kLogInfo) << "invalid NULL pointer, version and len.\n";
    return kExecutorNullPointer;
  }
  // The size leaves out a terminating null, and none is written: "1.2" needs room for 3
  // characters, and the caller has to go by *length. When the room is too small, *length keeps its
  // value.
  const int version_length = static_cast<int>(model_version_.size());
  if (*length < version_length) {
    KIVO_LOG(kLogError) << "invalid output len: " << *length
                        << ", while model version len: " << version_length << ".\n";
    return kExecutorInvalidLength;
  }
  std::memcpy(buffer, model_version_.data(), model_version_.size());
  *length = version_length;
  return 0;
}

int Executor::SetParams(const char* json) {
  const char* error_at = nullptr;
  params_ = JsonParse(json, &error_at);
  if (params_ == nullptr) {
    KIVO_LOG(kLogError) << "Failed to parse json params, error = "
                        << (json == nullptr       ? "no text"
                            : error_at != nullptr ? error_at
                                                  : "")
                        << "\n";
    return kExecutorBadParams;
  }
  // A context that Start has already made gets the new tree at once, but its Parse is not run
  // again. Before Start there is no context, and the tree waits in params_.
  if (context_ != nullptr) context_->SetParams(params_);
  return 0;
}

// Null until Init has found a model. The pointer is borrowed from the model, so the caller must
// not delete it.
ParamParser* Executor::GetParamParser() const {
  return model_ != nullptr ? model_->param_parser().get() : nullptr;
}

// Removes the slots themselves, not just their data, so SetInput refuses every index until Start
// sizes them again.
void Executor::ClearTensors() {
  if (!inputs_.empty()) inputs_.clear();
  if (!outputs_.empty()) outputs_.clear();
}

}  // namespace kivo
