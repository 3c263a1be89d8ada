/*
 * Feeds beat and down-beat activations to a tracker and pushes its answers as pairs of time and
 * beat number. The constructors store settings_ before SetUp, which checks the ports and only then
 * creates tracker_. Process has two paths: a fixed window makes one online step and stamps it from
 * frame_counter_, while a variable input is decoded whole at its end. tracker_ and frame_counter_
 * carry over between steps and go back together in Reset.
 */
#include "kivo_engine/src/pipeline/dbn_node.h"

#include <utility>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

DBNNode::DBNNode(std::string name, const std::shared_ptr<BasicModel>& model)
    : BaseNode(std::move(name)) {
  ParamParser defaults;
  const ParamParser* params =
      model != nullptr && model->param_parser() != nullptr ? model->param_parser().get() : nullptr;
  if (params == nullptr) {
    defaults.LoadDefault();
    params = &defaults;
  }
  DbnSettings s;
  s.fps = params->GetFloat("fps", 100.0f);
  s.beats_per_bar = params->GetVector<uint32_t>("beats_per_bar", {4});
  s.min_bpm = params->GetFloat("min_bpm", 55.0f);
  s.max_bpm = params->GetFloat("max_bpm", 215.0f);
  s.num_tempi = params->GetUInt("num_tempi", 60);
  s.transition_lambda = params->GetUInt("transition_lambda", 100);
  s.observation_lambda = params->GetUInt("observation_lambda", 16);
  s.threshold = params->GetFloat("threshold", 0.05f);
  s.correct = params->GetBool("correct", true);
  settings_ = s;
  SetUp(params->GetVector<int32_t>("dbn_in_shape", {2, 3}),
        params->GetVector<int32_t>("dbn_out_shape", {1, 2}));
}

DBNNode::DBNNode(std::string name, const std::vector<std::vector<int>>& in_shape,
                 const std::vector<std::vector<int>>& out_shape, const DbnSettings& settings)
    : BaseNode(std::move(name)), settings_(settings) {
  // Anything but exactly one shape is passed on as an empty list, so [0] is never taken from an
  // empty vector and the verdict is left to SetUp.
  SetUp(in_shape.size() == 1 ? in_shape[0] : std::vector<int>{},
        out_shape.size() == 1 ? out_shape[0] : std::vector<int>{});
}

DBNNode::~DBNNode() = default;

// The port lists are filled before the checks, so even a refused node can answer InputDims,
// FrameShift and the like for port 0.
void DBNNode::SetUp(const std::vector<int>& in_shape, const std::vector<int>& out_shape) {
  in_dims_.push_back(NodeDims(in_shape));
  out_dims_.push_back(NodeDims(out_shape));
  const NodeDims& in = in_dims_[0];
  frame_shifts_.push_back(in.frames_ > 0 ? in.frames_ : -1);
  pad_frames_.push_back(0);
  pad_types_.push_back(2);
  in_data_.resize(1);
  fps_ = settings_.fps;

  const char* problem = nullptr;
  if (in.ndims_ == 0 || in.feat_len_ != 3 || in.frames_ == 0) {
    problem = "input frames must hold 3 values (unused, beat, down-beat)";
  } else if (out_dims_[0].ndims_ == 0 || out_dims_[0].feat_len_ != 2 || out_dims_[0].frames_ == 0) {
    problem = "output frames must hold 2 values (time, beat number)";
  } else if (!(fps_ > 0.0f)) {
    // NaN ends up here too, because the test asks for not greater than zero. Process divides by
    // fps_ to get its times.
    problem = "fps must be positive";
  }
  if (problem != nullptr) {
    KIVO_LOG(kLogError) << "DBN node " << name_ << " refused: " << problem << "\n";
    return;
  }
  tracker_ = CreateDownBeatTracker(settings_);
  if (in.frames_ > 0) observations_.reserve(2 * static_cast<size_t>(in.frames_));
  step_output_.assign(2, 0.0f);
}

bool DBNNode::Process(const std::vector<MatrixBuff*>& inputs,
                      const std::vector<MatrixBuff*>& outputs, bool grow) {
  if (tracker_ == nullptr) return false;
  const int64_t window = in_dims_[0].frames_;
  // Decoding the whole input is a batch operation of the stream's end.
  if (window < 0 && !grow) return false;
  MatrixBuff* in = inputs[0];
  MatrixBuff* out = outputs[0];
  MatrixBuffLock in_lock(in);
  MatrixBuffLock out_lock(out);
  MatrixCircBuffer& ring = in->buffer;
  bool ran = false;
  for (;;) {
    uint64_t n = 0;
    if (window > 0) {
      if (ring.Count() < static_cast<uint64_t>(window)) break;
      n = static_cast<uint64_t>(window);
    } else {
      if (!in->input_end) break;
      n = ring.Count();
    }
    observations_.clear();
    // Only x[1] and x[2] go on, so the tracker gets two floats per frame, beat first.
    for (uint64_t k = 0; k < n; ++k) {
      const float* x = ring.FrameAt(k);
      observations_.push_back(x[1]);
      observations_.push_back(x[2]);
    }
    std::vector<float> decoded;
    // Views either step_output_ or decoded; decoded is declared outside the branch because the
    // view is still read when the frames are pushed.
    kivocore::span<const float> list;
    if (window > 0) {
      const int beat = tracker_->Process(observations_);
      // Stamped before the counter moves on, so at 100 fps with a window of 2 the third step gives
      // 4 / 100 = 0.04 seconds.
      step_output_[0] = static_cast<float>(static_cast<double>(frame_counter_) / fps_);
      step_output_[1] = static_cast<float>(beat);
      frame_counter_ += static_cast<int64_t>(n);
      list = step_output_;
    } else {
      decoded = tracker_->Decode(observations_);
      list = decoded;
    }
    const uint64_t frames = list.size() / 2;
    const uint64_t lost = MakeRoom(&out->buffer, frames, grow);
    if (lost > 0) {
      KIVO_LOG(kLogInfo) << "DEBUG: " << lost << " frame(s) over-written by node " << name_ << "\n";
    }
    // When the ring is smaller than the list, the last frames are the ones kept: 6 frames into a
    // capacity of 4 push only frames 2 to 5.
    const uint64_t skipped = frames > out->buffer.Capacity() ? frames - out->buffer.Capacity() : 0;
    for (uint64_t k = skipped; k < frames; ++k) out->buffer.PushFrame(list.data() + 2 * k, 2);
    if (window > 0) {
      ring.PopFrames(static_cast<uint64_t>(frame_shifts_[0]));
    } else {
      ring.PopFrames(n);
    }
    ran = true;
    // A variable input is decoded once per pass; input_end stays set, so the loop would otherwise
    // go on decoding the emptied ring.
    if (!grow || window < 0) break;
  }
  return ran;
}

int DBNNode::Reset() {
  if (tracker_ != nullptr) tracker_->Reset();
  frame_counter_ = 0;
  return 0;
}

}  // namespace kivo
