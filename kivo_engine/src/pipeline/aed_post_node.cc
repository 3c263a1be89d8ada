/*
 * Reduces each window of class scores to one frame of maxima, or a whole stream to one frame when
 * the input is variable. Both constructors end in SetUp, which describes the ports, sizes maxima_
 * and sets usable_; Process does nothing unless that is true. Process holds both buffer locks for
 * its pass and lets Accumulate fold frames into maxima_. A variable input carries maxima_ from
 * pass to pass, so Reset has to come between streams.
 */
#include "kivo_engine/src/pipeline/aed_post_node.h"

#if defined(KIVO_STAT_POST_NODES)

#include <algorithm>
#include <utility>

#include "kivo_engine/src/common/engine_assert.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

AEDPostNode::AEDPostNode(std::string name, const std::shared_ptr<BasicModel>& model)
    : BaseNode(std::move(name)) {
  ParamParser defaults;
  const ParamParser* params =
      model != nullptr && model->param_parser() != nullptr ? model->param_parser().get() : nullptr;
  if (params == nullptr) {
    defaults.LoadDefault();
    params = &defaults;
  }
  const int classes = params->GetInt("class_num", 533);
  const int events = params->GetInt("real_class_num", 6);
  chunk_num_ = params->GetInt("inference_chunk_num", 4);
  SetUp({1, chunk_num_, classes}, events);
}

AEDPostNode::AEDPostNode(std::string name, const std::vector<std::vector<int>>& in_shape,
                         const std::vector<std::vector<int>>& out_shape, int chunk_num)
    : BaseNode(std::move(name)), chunk_num_(chunk_num) {
  KIVO_ASSERT(in_shape.size() == 1);
  KIVO_ASSERT(in_shape.size() == out_shape.size());
  KIVO_ASSERT(out_shape[0].back() == 6);
  SetUp(in_shape[0], 6);
}

AEDPostNode::~AEDPostNode() = default;

void AEDPostNode::SetUp(const std::vector<int>& in_shape, int events) {
  in_dims_.push_back(NodeDims(in_shape));
  const NodeDims& in = in_dims_[0];
  out_dims_.push_back(NodeDims({1, std::max(events, 1)}));
  frame_shifts_.push_back(in.frames_ > 0 ? in.frames_ : -1);
  pad_frames_.push_back(0);
  pad_types_.push_back(2);
  in_data_.resize(1);
  const int classes = in.feat_len_;
  // Keeps Accumulate inside its arrays: maxima_[4] needs at least 5 events, and the last class
  // minus 527 must stay below events. With 6 events, 45 to 533 classes pass; 530 classes fill only
  // events 0 to 2, and class 43 fills event 4.
  if (in.ndims_ == 0 || in.frames_ == 0 || classes <= kExtraClass + 1 ||
      classes > kFirstEventClass + events || events <= 4) {
    KIVO_LOG(kLogError) << "Audio-event node " << name_ << " refused: " << classes
                        << " classes for " << events << " events in windows of " << in.frames_
                        << " frames\n";
    return;
  }
  usable_ = true;
  maxima_.assign(static_cast<size_t>(events), 0.0f);
}

// Folds the n oldest frames into maxima_ without removing them from the ring, which is left to
// Process. As the maxima start at 0, negative scores never show.
void AEDPostNode::Accumulate(const MatrixCircBuffer& ring, uint64_t n) {
  const int classes = in_dims_[0].feat_len_;
  for (uint64_t k = 0; k < n; ++k) {
    const float* x = ring.FrameAt(k);
    for (int j = kFirstEventClass; j < classes; ++j) {
      float& m = maxima_[static_cast<size_t>(j - kFirstEventClass)];
      m = std::max(m, x[j]);
    }
    // Event 4 also takes class 531 in the loop above, when the model has it, so the larger of the
    // two stays.
    if (x[kExtraClass] > maxima_[4]) maxima_[4] = x[kExtraClass];
  }
}

bool AEDPostNode::Process(const std::vector<MatrixBuff*>& inputs,
                          const std::vector<MatrixBuff*>& outputs, bool grow) {
  if (!usable_) return false;
  MatrixBuff* in = inputs[0];
  MatrixBuff* out = outputs[0];
  MatrixBuffLock in_lock(in);
  MatrixBuffLock out_lock(out);
  MatrixCircBuffer& ring = in->buffer;
  const int64_t window = in_dims_[0].frames_;
  bool ran = false;
  for (;;) {
    if (window > 0) {
      if (ring.Count() < static_cast<uint64_t>(window)) break;
      std::fill(maxima_.begin(), maxima_.end(), 0.0f);
      Accumulate(ring, static_cast<uint64_t>(window));
      ring.PopFrames(static_cast<uint64_t>(frame_shifts_[0]));
    } else {
      // The maxima run on over the whole stream.
      Accumulate(ring, ring.Count());
      ring.Reset();
      if (!in->input_end) break;
    }
    if (MakeRoom(&out->buffer, 1, grow) > 0) {
      KIVO_LOG(kLogInfo) << "DEBUG: One frame over-written from node " << name_ << "\n";
    }
    out->buffer.PushFrame(maxima_.data(), static_cast<int64_t>(maxima_.size()));
    ran = true;
    // A variable input stops after one frame even when growing; with input_end set, the loop would
    // otherwise push the same maxima forever.
    if (!grow || window < 0) break;
  }
  return ran;
}

int AEDPostNode::Reset() {
  std::fill(maxima_.begin(), maxima_.end(), 0.0f);
  return 0;
}

}  // namespace kivo

#endif  // KIVO_STAT_POST_NODES
