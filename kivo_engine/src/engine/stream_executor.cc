#include "kivo_engine/src/engine/stream_executor.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/models/settings_bounds.h"
#include "kivo_engine/src/pipeline/dbn_node.h"
#include "kivo_engine/src/pipeline/feature_node.h"
#include "kivo_engine/src/pipeline/model_node.h"

namespace kivo {
namespace {

constexpr char kMadmomNode[] = "audio_feature_madmom";
constexpr char kBeatNetNode[] = "ferrolin_net";
constexpr char kDbnNode[] = "dbn";
constexpr char kMelNode[] = "audio_feature_mel";
constexpr char kVadNetNode[] = "vad_ferrolin";

// Buffer scales: a port's ring holds this many times the frames of one step.
// A source ring holds scale x the feature window's samples.
constexpr int kFeatureScale[] = {200, 50};  // beat tracking, vad
constexpr float kModelScale[] = {100.0f, 20.0f};
constexpr float kDbnScale = 100.0f;
constexpr float kOutputScale = 100.0f;
// Frames one fetch stages for GetOutput.
constexpr int32_t kStagedFrames = 100;
constexpr auto kEndWait = std::chrono::milliseconds(100);

bool Holds(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

void LogNoPipeline() { KIVO_LOG(kLogError) << "Null pipeline handle.\n"; }

// Inserts a node the constructor accepted; false with an ERROR line when
// the node refused its set-up or the pipeline refused the node.
template <class Node>
bool Insert(Pipeline* pipeline, const std::shared_ptr<Node>& node, const char* upstream,
            float scale) {
  if (!node->usable() || !pipeline->InsertNode(node, {{upstream, 0}}, scale)) {
    KIVO_LOG(kLogError) << "Stream node " << node->Name()
                        << " cannot run on the model's parameters.\n";
    return false;
  }
  return true;
}

// The model node reads whole feature frames: a frame length of its own
// (the last number of input_shape) could never be fed. true when they
// agree; false after one ERROR line naming both.
template <class Features, class Network>
bool FrameLengthsAgree(const Features& features, const Network& network) {
  if (!features.usable() || !network.usable()) return true;
  const int32_t given = features.OutputDims(0).feat_len_;
  const int32_t taken = network.InputDims(0).feat_len_;
  if (given == taken) return true;
  KIVO_LOG(kLogError) << "Stream node " << network.Name() << ": feature frames of " << given
                      << " values, the model node takes " << taken
                      << " (the last number of input_shape).\n";
  return false;
}

// What a pushed sample may cost: the feature frames over it, and the
// network runs over those frames (a window of the model node's input every
// feat_shift frames). 0, or 615 after one ERROR line.
int StreamBoundsStatus(const std::string& model, const BaseNode& features,
                       const BaseNode& network) {
  const int frame_shift = features.FrameShift(0);
  const NodeDims window = network.InputDims(0);
  return SettingsBounds(model)
      .Frame(features.InputFrames(0), 0, frame_shift, features.OutputDims(0).feat_len_)
      .Runs("input_shape values", std::abs(int64_t{window.total_len_}),
            "feat_shift x frame_shift", int64_t{network.FrameShift(0)} * frame_shift)
      .Status();
}

}  // namespace

StreamExecutor::StreamExecutor() = default;

StreamExecutor::~StreamExecutor() {
  if (pipeline_ != nullptr) {
    KIVO_LOG(kLogInfo) << "delete pipeline\n";
    pipeline_.reset();
  }
}

int StreamExecutor::Init(Engine* engine, const std::string& task_type) {
  // Start looks the model up again, so a model that is not there yet is no
  // failure here.
  Executor::Init(engine, task_type);
  read_cursor_ = 0;
  pipeline_.reset();
  end_requested_ = false;
  complete_ = false;
  input_ended_ = false;
  return 0;
}

int StreamExecutor::Start() {
  pipeline_.reset();
  output_lengths_.clear();
  output_node_.clear();
  source_capacity_ = 0;

  model_.reset();
  if (engine_ != nullptr) {
    ModelRequest request;
    request.action = "get";
    request.task_type = task_type_;
    engine_->AlterModel(&request);
    model_ = std::move(request.model);
  }
  if (model_ == nullptr) {
    KIVO_LOG(kLogError) << "No model of task type " << task_type_ << " in the engine.\n";
    return kExecutorNoModel;
  }

  const ParamParser* parser = model_->param_parser().get();
  const int input_num = parser != nullptr ? parser->GetInt("input_num", 1) : 1;
  const int output_num = parser != nullptr ? parser->GetInt("output_num", 1) : 1;
  if (input_num < 0 || input_num > kMaxTensors || output_num < 0 || output_num > kMaxTensors) {
    KIVO_LOG(kLogError) << "Invalid input_num " << input_num << " or output_num " << output_num
                        << " of task type " << task_type_ << ".\n";
    return kParamLoadFailed;
  }
  inputs_.resize(static_cast<size_t>(input_num));
  outputs_.resize(static_cast<size_t>(output_num));

  const bool beat_tracking = Holds(task_type_, "beat_tracking");
  if (!beat_tracking && !Holds(task_type_, "vad")) {
    KIVO_LOG(kLogError) << "invalid task type" << task_type_ << ".\n";
    return kExecutorInvalidTaskType;
  }
  auto pipeline = std::make_unique<Pipeline>();
  int bounds = 0;
  const bool built = beat_tracking ? BuildBeatTracking(pipeline.get(), &bounds)
                                   : BuildVad(pipeline.get(), &bounds);
  if (bounds != 0) return bounds;
  if (!built || !pipeline->Finalize(kOutputScale)) {
    KIVO_LOG(kLogError) << "No stream pipeline for task type " << task_type_ << ".\n";
    return kParamLoadFailed;
  }
  output_node_ = beat_tracking ? kDbnNode : kVadNetNode;
  for (const std::vector<int32_t>& shape : pipeline->GetOutputInfo()) {
    output_lengths_.push_back(shape[1]);
  }
  pipeline_ = std::move(pipeline);
  return 0;
}

bool StreamExecutor::BuildBeatTracking(Pipeline* pipeline, int* bounds) {
  const auto features = std::make_shared<MadmonFeatureNode>(kMadmomNode, model_);
  const auto network = std::make_shared<ModelNode>(kBeatNetNode, model_);
  if (features->usable() && network->usable()) {
    *bounds = StreamBoundsStatus("Beat tracking stream", *features, *network);
    if (*bounds != 0) return false;
  }
  if (!Insert(pipeline, features, "source", static_cast<float>(kFeatureScale[0]))) return false;
  source_capacity_ = static_cast<int64_t>(features->InputFrames(0)) * kFeatureScale[0];
  if (!FrameLengthsAgree(*features, *network)) return false;
  return Insert(pipeline, network, kMadmomNode, kModelScale[0]) &&
         Insert(pipeline, std::make_shared<DBNNode>(kDbnNode, model_), kBeatNetNode, kDbnScale);
}

bool StreamExecutor::BuildVad(Pipeline* pipeline, int* bounds) {
  const auto features = std::make_shared<MelFeatureNode>(kMelNode, model_);
  const auto network = std::make_shared<ModelNode>(kVadNetNode, model_);
  if (features->usable() && network->usable()) {
    *bounds = StreamBoundsStatus("Voice activity stream", *features, *network);
    if (*bounds != 0) return false;
  }
  if (!Insert(pipeline, features, "source", static_cast<float>(kFeatureScale[1]))) return false;
  source_capacity_ = static_cast<int64_t>(features->InputFrames(0)) * kFeatureScale[1];
  if (!FrameLengthsAgree(*features, *network)) return false;
  return Insert(pipeline, network, kMelNode, kModelScale[1]);
}

int StreamExecutor::SetInput(const void* data, int length, int index, int data_type) {
  if (end_requested_) {
    // Wakes an end handshake still waiting: nothing more is coming.
    std::lock_guard<std::mutex> lock(end_mutex_);
    end_condition_.notify_one();
    KIVO_LOG(kLogError) << "Push is not allowed due to end setted.\n";
    return kStreamInputEnded;
  }
  if (data == nullptr) {
    KIVO_LOG(kLogError) << "Invalid NULL input pointer.\n";
    return kExecutorNullInput;
  }
  if (length < 1) {
    KIVO_LOG(kLogError) << "Invalid input len: " << length << ".\n";
    return kExecutorInvalidInputLength;
  }
  if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) {
    KIVO_LOG(kLogError) << "Invalid input index: " << index << ".\n";
    return kExecutorInvalidInputIndex;
  }
  // The samples are read as 32-bit floats: a code of 1- or 2-byte elements
  // would have the read run past the caller's data.
  if (TensorElementSize(data_type) != static_cast<int64_t>(sizeof(float))) {
    KIVO_LOG(kLogError) << "Invalid input data type: " << data_type << ".\n";
    return kExecutorInvalidDataType;
  }
  if (pipeline_ == nullptr) {
    LogNoPipeline();
    return kStreamNoPipeline;
  }
  // A block the source ring could never take would be refused as full for
  // ever: say that it is too long instead.
  if (length > source_capacity_) {
    KIVO_LOG(kLogError) << "Invalid input len: " << length << ", more than the " << source_capacity_
                        << " samples the stream holds.\n";
    return kExecutorInvalidInputLength;
  }
  // The samples go straight into the source ring, each one a frame of one
  // float; no tensor copy is kept, as nothing reads it and making one would
  // allocate on every push.
  switch (pipeline_->PushInput(index, static_cast<const float*>(data), length, 1)) {
    case kPipelinePushed:
      return 0;
    case kPipelineInvalidPort:
      KIVO_LOG(kLogError) << "Invalid input index: " << index << ".\n";
      return kExecutorInvalidInputIndex;
    case kPipelineShapeMismatch:
      KIVO_LOG(kLogError) << "Mismatch shape: " << length << ".\n";
      return kStreamShapeMismatch;
    case kPipelineBufferFull:
      KIVO_LOG(kLogError) << "Buffer is full.\n";
      return kStreamBufferFull;
    case kPipelineInputEnded:
      KIVO_LOG(kLogError) << "Push is not allowed due to end setted.\n";
      return kStreamInputEnded;
    default:
      KIVO_LOG(kLogError) << "Push failed.\n";
      return kStreamPushFailed;
  }
}

int StreamExecutor::SetInputEnd(int index) {
  if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) {
    KIVO_LOG(kLogError) << "Invalid input index: " << index << ".\n";
    return kExecutorInvalidInputIndex;
  }
  KIVO_LOG(kLogInfo) << "set input to end\n";
  if (!input_ended_) {
    end_requested_ = true;
    std::unique_lock<std::mutex> lock(end_mutex_);
    // One bounded wait: a refused push ends it early, and so may a spurious
    // wake-up; either way the input has ended afterwards.
    end_condition_.wait_for(lock, kEndWait);
    input_ended_ = true;
    KIVO_LOG(kLogInfo) << "invoked input end\n";
  }
  return 0;
}

int StreamExecutor::Forward() {
  if (pipeline_ == nullptr) {
    LogNoPipeline();
    return kStreamNoPipeline;
  }
  if (complete_) {
    KIVO_LOG(kLogInfo) << "process complete, will not go on process\n";
    return kStreamFlushed;
  }
  if (!input_ended_) return pipeline_->Process(0, true) ? 0 : kStreamNothingDone;
  KIVO_LOG(kLogInfo) << "invoke flush\n";
  pipeline_->Flush();
  KIVO_LOG(kLogInfo) << "invoke flush done\n";
  complete_ = true;
  return kStreamFlushed;
}

bool StreamExecutor::ValidOutput(int index) const {
  return index >= 0 && static_cast<size_t>(index) < outputs_.size() &&
         static_cast<size_t>(index) < output_lengths_.size();
}

int StreamExecutor::GetOutputNum(int* count) {
  if (count == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL pointer, num: " << static_cast<const void*>(count) << "\n";
    return kExecutorNullPointer;
  }
  if (pipeline_ == nullptr) {
    LogNoPipeline();
    return kStreamNoPipeline;
  }
  *count = static_cast<int>(output_lengths_.size());
  return 0;
}

int StreamExecutor::GetOutputShape(int* dims, int* count, int index) {
  if (dims == nullptr || count == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL pointer, out: " << static_cast<const void*>(dims)
                        << ", len: " << static_cast<const void*>(count) << ".\n";
    return kExecutorNullPointer;
  }
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) {
    KIVO_LOG(kLogError) << "invalid shape index " << index << ".\n";
    return kExecutorInvalidOutputIndex;
  }
  if (pipeline_ == nullptr) {
    LogNoPipeline();
    return kStreamNoPipeline;
  }
  if (!ValidOutput(index)) {
    KIVO_LOG(kLogError) << "invalid shape index " << index << ".\n";
    return kExecutorInvalidOutputIndex;
  }
  const int32_t frame_length = output_lengths_[static_cast<size_t>(index)];
  *count = 2;
  dims[0] = 1;
  dims[1] = frame_length;
  // 100 frames, fewer for frames so long that 100 would not fit a count.
  const int32_t frames =
      std::max(1, std::min(kStagedFrames, INT32_MAX / std::max(frame_length, 1)));
  const int32_t wanted = frame_length * frames;
  if (staging_.capacity < wanted) {
    // Frames staged so far are dropped with the old array.
    staging_.data = std::make_unique<float[]>(static_cast<size_t>(wanted));
    staging_.capacity = wanted;
    staging_.frames = 0;
    read_cursor_ = 0;
  }
  return 0;
}

int StreamExecutor::GetOutputDataType(int* type, int index) {
  if (type == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL pointer, type: " << static_cast<const void*>(type) << "\n";
    return kExecutorNullPointer;
  }
  if (pipeline_ == nullptr) {
    LogNoPipeline();
    return kStreamNoPipeline;
  }
  if (!ValidOutput(index)) {
    KIVO_LOG(kLogError) << "invalid shape index " << index << ".\n";
    return kExecutorInvalidOutputIndex;
  }
  *type = 0;
  return 0;
}

int StreamExecutor::GetOutput(void* buffer, int* length, int index) {
  if (buffer == nullptr) {
    KIVO_LOG(kLogError) << "invalid NULL output pointer.\n";
    return kExecutorNullPointer;
  }
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) {
    KIVO_LOG(kLogError) << "invalid output index " << index << ".\n";
    return kExecutorInvalidOutputIndex;
  }
  if (pipeline_ == nullptr) {
    LogNoPipeline();
    return kStreamNoPipeline;
  }
  if (!ValidOutput(index)) {
    KIVO_LOG(kLogError) << "invalid output index " << index << ".\n";
    return kExecutorInvalidOutputIndex;
  }
  // A frame goes out whole or not at all: a buffer shorter than the frame
  // is refused before anything leaves the pipeline.
  const int32_t frame_length = output_lengths_[static_cast<size_t>(index)];
  if (length == nullptr || *length < frame_length) {
    KIVO_LOG(kLogError) << "invalid output len: " << (length != nullptr ? *length : -1)
                        << ", while frame len: " << frame_length << ".\n";
    return kExecutorInvalidLength;
  }
  if (read_cursor_ >= staging_.frames) {
    read_cursor_ = 0;
    pipeline_->GetOutput(output_node_, index, &staging_);
  }
  if (read_cursor_ < staging_.frames) {
    // Staged frames go out in order whatever index later calls name, so the
    // room is checked against the staged frame too.
    if (*length < staging_.frame_length) {
      KIVO_LOG(kLogError) << "invalid output len: " << *length
                          << ", while frame len: " << staging_.frame_length << ".\n";
      return kExecutorInvalidLength;
    }
    const size_t at =
        static_cast<size_t>(read_cursor_) * static_cast<size_t>(staging_.frame_length);
    std::memcpy(buffer, staging_.data.get() + at,
                static_cast<size_t>(staging_.frame_length) * sizeof(float));
    *length = staging_.frame_length;
    ++read_cursor_;
    return 0;
  }
  *length = 0;
  // A pipeline built by a Start after the end is never flushed: the stream
  // being complete ends its output too, so a draining host is not kept
  // waiting.
  if (staging_.status == kPipelineFramesLeftEnded || staging_.status == kPipelineDrainedEnded ||
      complete_) {
    KIVO_LOG(kLogError) << "No more output.\n";
    return kStreamNoMoreOutput;
  }
  return kStreamNoOutputYet;
}

}  // namespace kivo
