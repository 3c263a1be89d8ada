#include "kivo_engine/src/pipeline/model_node.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common_util/span.h"
#include "kivo_engine/src/common/engine_assert.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {
namespace {

constexpr int kDecoderKindFerrolin = 4;
constexpr int32_t kMaxWindowValues = 1 << 26;

// Why a port's shape can never carry frames through the node; null when it
// can. At most one dimension may be -1 (a variable frame count), and not
// the last, which is the frame length.
const char* ShapeProblem(const NodeDims& dims) {
  if (dims.ndims_ == 0) return "a shape that is empty, too long or too large";
  if (dims.feat_len_ < 1) return "a shape whose frame length is not positive";
  int variable = 0;
  for (int i = 0; i + 1 < dims.ndims_; ++i) {
    if (dims.dims_[i] == 0) return "a shape of zero frames per step";
    if (dims.dims_[i] < 0) {
      if (dims.dims_[i] != -1) return "a negative dimension other than -1";
      ++variable;
    }
  }
  if (variable > 1) return "more than one variable dimension";
  // Far beyond any network's window, and an allocation that would fail.
  if (dims.total_len_ > kMaxWindowValues || dims.total_len_ < -kMaxWindowValues) {
    return "a window of more than 2^26 values";
  }
  return nullptr;
}

}  // namespace

ModelNode::ModelNode(std::string name, const std::shared_ptr<BasicModel>& model)
    : BaseNode(std::move(name)) {
  const ParamParser* params = nullptr;
  if (model != nullptr) {
    decoder_ = model->decoder();
    params = model->param_parser().get();
  }
  ParamParser defaults;
  if (params == nullptr) {
    defaults.LoadDefault();
    params = &defaults;
  }
  frame_shifts_.push_back(params->GetInt("feat_shift", 13));
  input_names_.push_back(params->GetString("input_node_name", "pcm"));
  output_names_.push_back(params->GetString("output_node_name", "my_dense_2/activation_8/Sigmoid"));
  in_dims_.push_back(NodeDims(params->GetVector<int32_t>("input_shape", {1, 39, 80})));
  out_dims_.push_back(NodeDims(params->GetVector<int32_t>("output_shape", {1, 4, 533})));
  input_types_.push_back(params->GetInt("data_type", 0));
  params->ReadRecurData(&states_);
  SetUp();
}

ModelNode::ModelNode(std::string name, const std::string& model_path, int decoder_kind,
                     const std::vector<int>& frame_shift, const std::vector<std::string>& in_nodes,
                     const std::vector<std::string>& out_nodes,
                     const std::vector<std::vector<int>>& in_shape,
                     const std::vector<std::vector<int>>& out_shape,
                     const std::vector<int>& data_type, bool packed)
    : BaseNode(std::move(name)) {
  KIVO_ASSERT(in_nodes.size() == in_shape.size() && in_nodes.size() == data_type.size() &&
              in_nodes.size() == frame_shift.size());
  KIVO_ASSERT(out_nodes.size() == out_shape.size());
  std::string model_string;
  if (ReadModelFile(model_path, "", decoder_kind, &model_string) == 0) {
    const ModelPack pack(model_string);
    const SubmodelPack* sub = pack.FindSubmodel("model");
    if (sub == nullptr) {
      KIVO_LOG(kLogError) << "Model node " << name_ << ": " << model_path
                          << " holds no model sub-pack\n";
    } else if (decoder_kind == kDecoderKindFerrolin) {
      const std::string blob = packed ? sub->GetConfigAndModel() : sub->GetFile("model");
      auto decoder = std::make_shared<FerrolinDecoder>();
      // A blob the runtime refuses logs there; the node keeps the decoder,
      // whose every Forward then fails.
      decoder->Init(blob, 0, 0, 0, 2);
      decoder_ = std::move(decoder);
    }
  } else {
    KIVO_LOG(kLogError) << "Model node " << name_ << ": cannot read " << model_path << "\n";
  }
  input_names_ = in_nodes;
  output_names_ = out_nodes;
  frame_shifts_ = frame_shift;
  input_types_.assign(data_type.begin(), data_type.end());
  for (const std::vector<int>& shape : in_shape) in_dims_.push_back(NodeDims(shape));
  for (const std::vector<int>& shape : out_shape) out_dims_.push_back(NodeDims(shape));
  SetUp();
}

ModelNode::~ModelNode() = default;

void ModelNode::SetUp() {
  const char* problem = nullptr;
  for (size_t i = 0; i < in_dims_.size() && problem == nullptr; ++i) {
    problem = ShapeProblem(in_dims_[i]);
    // A window that drops no frame would be run for ever on the same frames.
    if (problem == nullptr && in_dims_[i].frames_ > 0 && frame_shifts_[i] < 1) {
      problem = "an input frame shift below 1";
    }
    if (problem == nullptr && TensorElementSize(input_types_[i]) == 0) {
      problem = "an input data type without an element size";
    }
  }
  for (size_t i = 0; i < out_dims_.size() && problem == nullptr; ++i) {
    problem = ShapeProblem(out_dims_[i]);
  }
  for (size_t j = 0; j < states_.size() && problem == nullptr; ++j) {
    if (states_[j].element_count == 0) problem = "a recurrent state without elements";
  }
  if (problem == nullptr && (in_dims_.empty() || out_dims_.empty())) {
    problem = "no input or no output port";
  }
  if (problem != nullptr) {
    KIVO_LOG(kLogError) << "Model node " << name_ << " refused: " << problem << "\n";
    decoder_.reset();
  }

  pad_frames_.assign(in_dims_.size(), 0);
  pad_types_.assign(in_dims_.size(), 2);
  // A refused shape may describe no array at all; such a node never runs.
  if (problem == nullptr) {
    AllocateInputData();
  } else {
    in_data_.assign(in_dims_.size(), {});
  }
  for (RecurData& state : states_) {
    state.state_data.assign(state.element_count, 0.0f);
    output_names_.push_back(state.output_node_name);
  }
  for (int i = 0; i < NumInputs(); ++i) {
    window_tensors_.emplace_back(input_names_[i], WindowShape(i), in_data_[i].data(),
                                 input_types_[i]);
  }
  for (const RecurData& state : states_) {
    window_tensors_.emplace_back(
        state.input_node_name,
        std::vector<int64_t>(state.tensor_dims.begin(), state.tensor_dims.end()),
        state.state_data.data(), kDataTypeFloat);
  }
  results_.reserve(output_names_.size());
}

std::vector<int64_t> ModelNode::WindowShape(int port) const {
  const NodeDims& dims = in_dims_[port];
  return std::vector<int64_t>(dims.dims_, dims.dims_ + dims.ndims_);
}

bool ModelNode::Process(const std::vector<MatrixBuff*>& inputs,
                        const std::vector<MatrixBuff*>& outputs, bool grow) {
  if (decoder_ == nullptr) return false;
  KIVO_ASSERT(inputs.size() == in_dims_.size() && outputs.size() == out_dims_.size());
  const bool variable = std::any_of(in_dims_.begin(), in_dims_.end(),
                                    [](const NodeDims& dims) { return dims.frames_ < 0; });
  if (variable) {
    // Variable ports are run only once, over the whole stream.
    return grow && RunWholeInput(inputs, outputs);
  }
  return RunWindows(inputs, outputs, grow);
}

bool ModelNode::RunWindows(const std::vector<MatrixBuff*>& inputs,
                           const std::vector<MatrixBuff*>& outputs, bool grow) {
  const size_t port_outputs = out_dims_.size();
  bool ran = false;
  do {
    // Every port must hold a window before any is consumed; only this
    // thread removes frames, so a full window stays full until gathered.
    for (size_t i = 0; i < inputs.size(); ++i) {
      MatrixBuffLock lock(inputs[i]);
      if (inputs[i]->buffer.Count() < static_cast<uint64_t>(in_dims_[i].frames_)) return ran;
    }
    for (size_t i = 0; i < inputs.size(); ++i) GatherPort(static_cast<int>(i), inputs[i]);
    if (!Forward(window_tensors_)) return ran;
    ScatterOutputs(outputs, grow);
    for (size_t j = 0; j < states_.size(); ++j) {
      const std::vector<float>& next = results_[port_outputs + j];
      std::vector<float>& state = states_[j].state_data;
      if (next.size() == state.size()) {
        std::memcpy(state.data(), next.data(), state.size() * sizeof(float));
      } else if (!state_mismatch_logged_) {
        // The state keeps its values rather than taking a part of another
        // shape; said once, not on every window.
        state_mismatch_logged_ = true;
        KIVO_LOG(kLogError) << "Model node " << name_ << ": state output "
                            << states_[j].output_node_name << " has " << next.size()
                            << " values for a state of " << state.size() << "\n";
      }
    }
    ran = true;
  } while (grow);
  return ran;
}

bool ModelNode::RunWholeInput(const std::vector<MatrixBuff*>& inputs,
                              const std::vector<MatrixBuff*>& outputs) {
  std::vector<NamedTensor> tensors;
  for (size_t i = 0; i < inputs.size(); ++i) {
    MatrixBuffLock lock(inputs[i]);
    if (!inputs[i]->input_end) return false;
    // A fixed port beside a variable one still needs a whole window.
    const NodeDims& dims = in_dims_[i];
    if (dims.frames_ > 0 && inputs[i]->buffer.Count() < static_cast<uint64_t>(dims.frames_)) {
      return false;
    }
    std::vector<int64_t> shape = WindowShape(static_cast<int>(i));
    if (dims.frames_ < 0) {
      const uint64_t n = inputs[i]->buffer.Count() / static_cast<uint64_t>(-dims.frames_);
      const int64_t frames = static_cast<int64_t>(std::max<uint64_t>(n, 1));
      *std::find_if(shape.begin(), shape.end(), [](int64_t d) { return d < 0; }) = frames;
    }
    tensors.emplace_back(input_names_[i], std::move(shape), nullptr, input_types_[i]);
  }
  // Gathering may move a variable port's array, so the pointers come after.
  for (size_t i = 0; i < inputs.size(); ++i) {
    GatherPort(static_cast<int>(i), inputs[i]);
    tensors[i].data = in_data_[i].data();
  }
  if (!Forward(tensors)) return false;
  ScatterOutputs(outputs, true);
  return true;
}

void ModelNode::GatherPort(int port, MatrixBuff* buff) {
  MatrixBuffLock lock(buff);
  GatherInput(port, buff->buffer);
  if (in_dims_[port].frames_ < 0) {
    buff->buffer.Reset();
  } else {
    buff->buffer.PopFrames(static_cast<uint64_t>(frame_shifts_[port]));
  }
}

bool ModelNode::Forward(const std::vector<NamedTensor>& tensors) {
  // The lists of the last call are reused, so a window allocates nothing
  // once they have their size.
  forward_status_ = decoder_->ForwardInto(tensors, output_names_, &results_);
  if (forward_status_ != 0) return false;
  if (results_.size() < output_names_.size()) {
    // Answered as a success, but without a list per output: nothing can be
    // written, and the node says so as a decoder failure.
    forward_status_ = kDecoderForwardFailed;
    return false;
  }
  return true;
}

void ModelNode::ScatterOutputs(const std::vector<MatrixBuff*>& outputs, bool grow) {
  for (size_t i = 0; i < out_dims_.size(); ++i) {
    const std::vector<float>& values = results_[i];
    const uint64_t length = static_cast<uint64_t>(out_dims_[i].feat_len_);
    const uint64_t n = values.size() / length;
    uint64_t dropped = 0;
    bool short_of_space = false;
    {
      MatrixBuffLock lock(outputs[i]);
      MatrixCircBuffer& ring = outputs[i]->buffer;
      if (ring.FreeSpace() < n) {
        short_of_space = true;
        bool grown = false;
        if (grow) {
          uint64_t capacity = std::max<uint64_t>(ring.Capacity(), 1);
          while (capacity - ring.Count() < n) capacity *= 2;
          grown = ring.Grow(static_cast<int>(length), capacity) == 0;
        }
        if (!grown) {
          dropped = n - ring.FreeSpace();
          ring.PopFrames(dropped);
        }
      }
      // Frames beyond what the ring can hold at all: the newest are kept.
      const uint64_t skipped = n > ring.Capacity() ? n - ring.Capacity() : 0;
      ScatterOutput(
          static_cast<int>(i), &ring,
          kivocore::span<const float>(values.data() + skipped * length, (n - skipped) * length));
    }
    // Logged with the ring released, so the pushing side never waits on it.
    if (dropped > 0) {
      KIVO_LOG(kLogInfo) << "DEBUG: " << dropped << " frame(s) over-written by node " << name_
                         << "\n";
    }
    if (short_of_space) {
      KIVO_LOG(kLogInfo) << "DEBUG: " << n << " frame(s) over-written from node " << name_ << "\n";
    }
  }
}

int ModelNode::Reset() {
  for (size_t i = 0; i < in_dims_.size(); ++i) {
    if (in_dims_[i].frames_ < 0) std::vector<float>().swap(in_data_[i]);
  }
  for (RecurData& state : states_)
    std::fill(state.state_data.begin(), state.state_data.end(), 0.0f);
  return decoder_ != nullptr ? decoder_->ResetStates() : 0;
}

}  // namespace kivo
