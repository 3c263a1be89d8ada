/*
 * Builds the node graph and moves frames through it. InsertNode validates feeds, sizes ring
 * buffers and links a node to nodes inserted earlier, so insertion order is also a valid run
 * order; Finalize adds the buffers the caller reads and caches the wiring that Process, Flush and
 * Reset walk. A buffer is one object known to both its producer and its consumer through raw
 * pointers, while all_buffers_ owns it. Calls go in the order insert, finalize, push and process,
 * flush, fetch, and Reset opens the next stream. The buffer's lock guards ring access here,
 * because pushes may come from another thread than passes.
 */
#include "kivo_engine/src/pipeline/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

// The constructor registers this name at index 0, so InsertNode's duplicate check also rejects a
// real node called "source".
constexpr char kSource[] = "source";

// A node whose name says it turns source samples into features; only these
// get their source ports padded at the stream's start.
bool IsFeatureNode(const BaseNode& node) {
  return node.Name().find("audio_feature") != std::string::npos;
}

// frames x scale, truncated, or 0 when that is no usable capacity (below one
// frame, not a number, or beyond what a ring can hold).
uint64_t ScaledCapacity(int64_t frames, float scale) {
  // With 13 frames, a scale of 1.5 gives 19.5 and so a capacity of 19, while a scale of 0.05 gives
  // 0.65, which truncates to 0 and is refused.
  const double capacity = std::trunc(static_cast<double>(frames) * static_cast<double>(scale));
  // The first test is written as a negation because every comparison with a NaN is false: a NaN
  // scale therefore ends up at 0 instead of reaching the integer cast.
  if (!(capacity >= 1.0) || capacity > static_cast<double>(INT32_MAX)) return 0;
  return static_cast<uint64_t>(capacity);
}

// Whether a port's frame shape lets frames through at all.
bool UsablePort(const NodeDims& dims) { return dims.feat_len_ > 0 && dims.frames_ != 0; }

// Only logs; the caller still has to return false itself.
void RefuseNode(const std::string& name, const char* why) {
  KIVO_LOG(kLogError) << "Insert node \"" << name << "\" refused: " << why << "\n";
}

}  // namespace

// Entry 0 of nodes_ is a null pointer that must never be dereferenced. Loops over nodes_ therefore
// start at 1, and ValidateInput handles "source" before it looks up a node.
Pipeline::Pipeline() {
  nodes_.emplace_back();  // stands for "source"
  node_index_[kSource] = 0;
}

Pipeline::~Pipeline() { initialized_ = false; }

// A size of 2 means the placeholder plus one real node. The mode decides how InsertNode sizes
// buffers, so changing it later would leave buffers sized for the other mode.
bool Pipeline::SetProcessingMode(ProcessingMode mode) {
  if (nodes_.size() >= 2) {
    KIVO_LOG(kLogInfo) << "DEBUG: cannot change processing mode after node insertion.\n";
    return false;
  }
  growing_ = mode == ProcessingMode::kGrowing;
  return true;
}

// Checks one feed against the connections made so far, changing nothing. `pending_sources` counts
// the source feeds already accepted for the same node, whose buffers do not exist yet: with one
// source buffer in place, a node with two source feeds must name ports 1 and 2.
bool Pipeline::ValidateInput(const BaseNode& node, const UpstreamPort& feed, int port,
                             int pending_sources) const {
  const std::string& upstream = feed.first;
  const int p = feed.second;
  if (upstream == kSource) {
    // Source ports are numbered 0, 1, 2 ... in the order they are connected.
    return p >= 0 && static_cast<size_t>(p) == source_buffers_.size() + pending_sources;
  }
  const auto index = node_index_.find(upstream);
  if (index == node_index_.end()) return false;
  const BaseNode& up = *nodes_[index->second];
  if (p < 0 || p >= up.NumOutputs()) return false;
  // Only the frame length has to agree. Frames per step may differ between the two ports, since
  // the ring between them absorbs the difference.
  if (up.OutputDims(p).feat_len_ != node.InputDims(port).feat_len_) return false;
  // An upstream node has no entry until its first port is connected; after that a null slot marks
  // a port that is still free. A port given a user buffer by Finalize is occupied too, so it
  // cannot be connected afterwards.
  const auto outputs = output_buffers_.find(upstream);
  return outputs == output_buffers_.end() || outputs->second[p] == nullptr;
}

// Works in three stages: check the feeds and ports, build the buffers in a local list, then link
// them. Members are touched only in the last stage, which has no failing return. Upstream nodes
// must already be inserted, which rules out cycles.
bool Pipeline::InsertNode(std::shared_ptr<BaseNode> node, const std::vector<UpstreamPort>& upstream,
                          float scale) {
  if (node == nullptr) return false;
  const std::string name = node->Name();
  if (node_index_.count(name) != 0) return false;
  const int inputs = node->NumInputs();
  if (upstream.size() != static_cast<size_t>(inputs)) return false;

  int pending_sources = 0;
  for (int i = 0; i < inputs; ++i) {
    if (!ValidateInput(*node, upstream[i], i, pending_sources)) return false;
    if (upstream[i].first == kSource) {
      ++pending_sources;
      continue;
    }
    // Two ports of this node cannot share one upstream port either.
    for (int k = 0; k < i; ++k) {
      // ValidateInput cannot catch this case, because the slots are filled only after all feeds
      // have been checked.
      if (upstream[k] == upstream[i]) return false;
    }
  }
  for (int i = 0; i < inputs; ++i) {
    if (!UsablePort(node->InputDims(i))) {
      RefuseNode(name, "an input port without frames");
      return false;
    }
    // A fixed step that consumes nothing would be taken for ever by a flush.
    if (node->InputFrames(i) > 0 && node->FrameShift(i) < 1) {
      RefuseNode(name, "an input frame shift below 1");
      return false;
    }
  }
  for (int j = 0; j < node->NumOutputs(); ++j) {
    if (!UsablePort(node->OutputDims(j))) {
      RefuseNode(name, "an output port without frames");
      return false;
    }
  }

  // Every buffer is sized before any joins the pipeline, so a refusal here
  // leaves the pipeline as it was.
  std::vector<std::unique_ptr<MatrixBuff>> made;
  for (int i = 0; i < inputs; ++i) {
    const bool from_source = upstream[i].first == kSource;
    const NodeDims dims = node->InputDims(i);
    int64_t frames = dims.frames_;
    const int pad = from_source ? node->PadFrames(i) : 0;
    if (pad < 0) {
      RefuseNode(name, "negative padding");
      return false;
    }
    uint64_t capacity = 0;
    // A negative frame count marks a variable port whose magnitude is used for sizing: -100 at
    // scale 2 gives 200 frames in the fixed mode. In the growing mode a buffer starts with one
    // frame, plus the leading padding for a source port.
    if (frames < 0 || growing_) {
      if (from_source) {
        capacity = static_cast<uint64_t>(pad) + 1;
      } else {
        capacity = growing_ ? 1 : ScaledCapacity(-frames, scale);
      }
    } else {
      if (!from_source) {
        const BaseNode& up = *nodes_[node_index_.at(upstream[i].first)];
        // The ring has to take a whole step of the producer as well as one of the consumer: a
        // producer writing 8 frames into a port reading 5 gives 16 frames at scale 2. A negative
        // upstream count never wins the maximum.
        frames = std::max<int64_t>(frames, up.OutputDims(upstream[i].second).frames_);
      }
      capacity = ScaledCapacity(frames, scale);
      // A ring that cannot hold one step, or (for a source) its leading
      // padding together with the frames that settle it, never lets the
      // node run.
      uint64_t needed = static_cast<uint64_t>(frames);
      if (from_source && pad > 0) {
        // Reflection copies frame pad + i onto pad - i for i up to pad, so the last copy reads
        // index 2 * pad and needs 2 * pad + 1 frames held: a pad of 6 needs 13. Zero padding needs
        // only one real frame behind it.
        const uint64_t settle = node->PadType(i) == 1 ? 2 * static_cast<uint64_t>(pad) + 1
                                                      : static_cast<uint64_t>(pad) + 1;
        needed = std::max(needed, settle);
      }
      // Folds a too small ring into the zero case so that both share the refusal below: 13 frames
      // at scale 0.5 give a capacity of 6, less than the 13 needed.
      if (capacity != 0 && capacity < needed) capacity = 0;
    }
    if (capacity == 0) {
      RefuseNode(name, "a buffer that cannot hold one step (check the scale)");
      return false;
    }
    auto buff = std::make_unique<MatrixBuff>();
    buff->name = name;
    if (buff->buffer.Grow(dims.feat_len_, capacity) != 0) {
      RefuseNode(name, "no storage for its buffer");
      return false;
    }
    if (from_source) buff->pad_state = PadState{node->PadType(i), pad, 0};
    made.push_back(std::move(buff));
  }

  // The entry is created even for a node without inputs, because Finalize looks it up with at(),
  // which throws on a missing key.
  std::vector<MatrixBuff*>& node_inputs = input_buffers_[name];
  for (int i = 0; i < inputs; ++i) {
    MatrixBuff* buff = made[i].get();
    if (upstream[i].first == kSource) {
      output_buffers_[kSource].push_back(buff);
      source_buffers_.push_back(buff);
      // These zeros put the first real frame at index pad_frames, the position from which Pad
      // counts when it mirrors the start.
      const std::vector<float> zeros(static_cast<size_t>(buff->buffer.FrameLength()), 0.0f);
      for (int k = 0; k < buff->pad_state.pad_frames; ++k) {
        if (buff->buffer.PushFrame(zeros.data(), buff->buffer.FrameLength()) != 0) break;
      }
    } else {
      const BaseNode& up = *nodes_[node_index_.at(upstream[i].first)];
      std::vector<MatrixBuff*>& slots = output_buffers_[upstream[i].first];
      // The first connection makes slots for all output ports at once. Those still null at the end
      // are what Finalize reports as unconnected.
      if (slots.empty()) slots.assign(static_cast<size_t>(up.NumOutputs()), nullptr);
      slots[upstream[i].second] = buff;
    }
    node_inputs.push_back(buff);
    // Moving the unique_ptr leaves the buffer itself where it is, so the raw pointers stored above
    // stay valid.
    all_buffers_.push_back(std::move(made[i]));
  }
  node_index_[name] = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(std::move(node));
  KIVO_LOG(kLogInfo) << "INFO: Insert node of id \"" << name << "\" with " << inputs
                     << " input buffer(s).\n";
  return true;
}

// Runs a checking pass and then a building pass, so a bad scale or a half-connected node is found
// before any user buffer exists. Nodes that already have output buffers are skipped when building,
// so a repeated call makes no second set for them.
bool Pipeline::Finalize(float scale) {
  if (nodes_.size() < 2) return initialized_;
  // Checked for every node before any buffer is made.
  for (size_t k = 1; k < nodes_.size(); ++k) {
    const BaseNode& node = *nodes_[k];
    const auto outputs = output_buffers_.find(node.Name());
    if (outputs != output_buffers_.end()) {
      for (size_t j = 0; j < outputs->second.size(); ++j) {
        if (outputs->second[j] == nullptr) {
          KIVO_LOG(kLogError) << "Pipeline node \"" << node.Name()
                              << "\" feeds other nodes but not from its output port " << j << ".\n";
          return false;
        }
      }
      continue;
    }
    for (int j = 0; j < node.NumOutputs(); ++j) {
      const int64_t frames = std::abs(static_cast<int64_t>(node.OutputDims(j).frames_));
      // Also catches a capacity of 0. A port of 4 frames passes at scale 1.5 (6 frames) and is
      // refused at 0.5 (2 frames). The growing mode needs no check because its buffers start at
      // one frame whatever the scale.
      if (!growing_ && ScaledCapacity(frames, scale) < static_cast<uint64_t>(frames)) {
        KIVO_LOG(kLogError) << "Pipeline node \"" << node.Name() << "\": an output buffer of scale "
                            << scale << " cannot hold one step.\n";
        return false;
      }
    }
  }
  for (size_t k = 1; k < nodes_.size(); ++k) {
    const BaseNode& node = *nodes_[k];
    if (output_buffers_.count(node.Name()) != 0) continue;
    std::vector<MatrixBuff*>& slots = output_buffers_[node.Name()];
    for (int j = 0; j < node.NumOutputs(); ++j) {
      const NodeDims dims = node.OutputDims(j);
      const uint64_t capacity =
          growing_ ? 1 : ScaledCapacity(std::abs(static_cast<int64_t>(dims.frames_)), scale);
      auto buff = std::make_unique<MatrixBuff>();
      buff->name = "user";
      if (buff->buffer.Grow(dims.feat_len_, capacity) != 0) {
        KIVO_LOG(kLogError) << "Pipeline node \"" << node.Name()
                            << "\": no storage for its output.\n";
        output_buffers_.erase(node.Name());
        return false;
      }
      slots.push_back(buff.get());
      user_buffers_.push_back(buff.get());
      all_buffers_.push_back(std::move(buff));
    }
  }
  // Rebuilt in the order of nodes_ without the placeholder, so wiring_[k] belongs to nodes_[k +
  // 1]. The stored addresses of map values stay good because an unordered_map does not move its
  // elements when it rehashes.
  wiring_.clear();
  for (size_t k = 1; k < nodes_.size(); ++k) {
    BaseNode* node = nodes_[k].get();
    wiring_.push_back(Wiring{node, &input_buffers_.at(node->Name()),
                             &output_buffers_.at(node->Name()), IsFeatureNode(*node)});
  }
  // Set last: a thread that reads true from this atomic also sees the finished wiring.
  initialized_ = true;
  return true;
}

// Takes all the frames or none, so after kPipelineBufferFull the caller can offer the same data
// again. The shape and end statuses are carried out of the locked block so that logging does not
// hold up the consumer.
PipelineStatus Pipeline::PushInput(int port, const float* data, int length, int frame_size) {
  if (!initialized_) return kPipelineNotInitialized;
  if (port < 0 || static_cast<size_t>(port) >= source_buffers_.size()) {
    KIVO_LOG(kLogInfo) << "DEBUG: invalid port: " << port << ".\n";
    return kPipelineInvalidPort;
  }
  MatrixBuff* buff = source_buffers_[port];
  MatrixCircBuffer& ring = buff->buffer;
  PipelineStatus status = kPipelinePushed;
  int64_t frame_length = 0;
  {
    // Everything the consumer may change (the end flag, the free space, the
    // ring's storage while a flush grows it) is looked at under the lock.
    MatrixBuffLock lock(buff);
    frame_length = ring.FrameLength();
    // The test for a non-positive frame_size must come before the modulo, which would otherwise
    // divide by zero. A length of 0 passes even with null data and pushes nothing.
    if (frame_size <= 0 || length < 0 || length % frame_size != 0 || frame_size != frame_length ||
        (data == nullptr && length > 0)) {
      status = kPipelineShapeMismatch;
    } else if (buff->input_end) {
      status = kPipelineInputEnded;
    } else {
      const uint64_t frames = static_cast<uint64_t>(length / frame_size);
      if (ring.FreeSpace() < frames) {
        if (!growing_) return kPipelineBufferFull;
        // The floor of 1 matters because doubling 0 would loop for ever. With capacity 4, 3 frames
        // held and 6 to push, the capacity goes to 8 (5 free) and then to 16 (13 free).
        uint64_t capacity = std::max<uint64_t>(ring.Capacity(), 1);
        while (capacity - ring.Count() < frames) capacity *= 2;
        if (ring.Grow(frame_size, capacity) != 0) return kPipelineBufferFull;
      }
      for (uint64_t k = 0; k < frames; ++k) ring.PushFrame(data + k * frame_size, frame_size);
    }
  }
  if (status == kPipelineShapeMismatch) {
    KIVO_LOG(kLogInfo) << "DEBUG: mismatch shape with len: " << length << ", size:" << frame_size
                       << ", buff_row: " << frame_length << ".\n";
  } else if (status == kPipelineInputEnded) {
    KIVO_LOG(kLogInfo) << "DEBUG: input buffer with port " << port
                       << " is set to end, pushing is not allowed.\n";
  }
  return status;
}

// Takes no lock itself; Process, Flush and EndSources hold the buffer's lock around the call. The
// start phase overwrites leading frames in place and can be resumed, while the end phase appends
// and would append again if repeated.
int Pipeline::Pad(MatrixBuff* buff, bool start_phase, int pad_type, int pad_frames, bool grow) {
  MatrixCircBuffer& ring = buff->buffer;
  PadState& state = buff->pad_state;
  const int w = std::max(pad_frames, 0);
  const uint64_t uw = static_cast<uint64_t>(w);
  const int64_t rows = ring.FrameLength();
  const size_t frame_bytes = static_cast<size_t>(rows) * sizeof(float);

  if (start_phase) {
    if (pad_type != 1) {
      // The leading zero frames are the padding.
      state.padded_frames = w;
      return 0;
    }
    // The first real frame sits at position w; frame w + i mirrors onto
    // w - i as soon as it has arrived.
    if (state.padded_frames == 0 && ring.Count() == uw) return w;
    // Resumes after the last mirrored frame. With w = 3 and 5 frames held, i = 1 copies frame 4
    // onto 2, i = 2 would need frame 5 and stops, and the result is 2 frames still missing.
    // Indices count from the oldest held frame, so this relies on nothing having been popped
    // before the mirroring is complete.
    for (int i = state.padded_frames + 1; i <= w; ++i) {
      if (uw + static_cast<uint64_t>(i) >= ring.Count()) break;
      std::memcpy(ring.FrameAt(uw - i), ring.FrameAt(uw + i), frame_bytes);
      state.padded_frames = i;
    }
    return w - state.padded_frames;
  }

  if (grow && ring.FreeSpace() < uw) ring.Grow(static_cast<int>(rows), ring.Count() + uw);
  const uint64_t held = ring.Count();
  // Capping at the free space keeps the pushes below from displacing held frames, which would
  // shift the indices the mirror reads.
  const uint64_t n = std::min(ring.FreeSpace(), uw);
  if (pad_type == 1) {
    if (held == 0) return w;  // nothing to mirror
    // Mirror about the last frame, bouncing off the first when fewer frames
    // are held than the padding asks for; a single frame is repeated.
    const uint64_t period = 2 * (held - 1);
    // `held` was taken before the loop, so appended frames never serve as sources. With 4 frames
    // held the period is 6, and six padding frames copy indices 2, 1, 0, 1, 2, 3.
    for (uint64_t k = 0; k < n; ++k) {
      uint64_t source = held - 1;
      if (period > 0) {
        const uint64_t t = (k + 1) % period;
        source = t <= held - 1 ? held - 1 - t : t - (held - 1);
      }
      ring.PushFrame(ring.FrameAt(source), rows);
    }
    return w - static_cast<int>(n);
  }
  if (n > 0) {
    const std::vector<float> zeros(static_cast<size_t>(rows), 0.0f);
    for (uint64_t k = 0; k < n; ++k) ring.PushFrame(zeros.data(), rows);
  }
  return w - static_cast<int>(n);
}

// `start` counts from the placeholder, so 0 begins with the first real node and the last valid
// value is nodes_.size() - 2. Since producers come before consumers, frames can travel through
// several nodes in one pass.
bool Pipeline::Process(int start, bool all) {
  if (!initialized_ || flushed_ || growing_ || start < 0 ||
      static_cast<size_t>(start) + 1 >= nodes_.size()) {
    return false;
  }
  bool stepped = false;
  for (size_t k = static_cast<size_t>(start); k < wiring_.size(); ++k) {
    const Wiring& w = wiring_[k];
    if (w.feature) {
      for (MatrixBuff* buff : *w.inputs) {
        // Only this thread writes the padding state, so it is read unlocked;
        // the lock is taken while frames are mirrored.
        if (buff->pad_state.padded_frames >= buff->pad_state.pad_frames) continue;
        MatrixBuffLock lock(buff);
        // The count of missing frames can be ignored here: padded_frames remembers the progress
        // and the next pass continues from it.
        Pad(buff, true, buff->pad_state.pad_type, buff->pad_state.pad_frames, false);
      }
    }
    // The node call stands left of the || so that it runs even when an earlier node has already
    // stepped.
    stepped = w.node->Process(*w.inputs, *w.outputs, false) || stepped;
    if (!all) break;
  }
  return stepped;
}

// Finishes one node completely before the next: pad its inputs, run it with grow set, empty its
// inputs, end its outputs. A downstream node thus finds its inputs complete and marked as ended
// when its turn comes.
void Pipeline::Flush() {
  if (!initialized_ || flushed_) return;
  flushed_ = true;
  for (MatrixBuff* buff : source_buffers_) buff->input_end = true;
  for (const Wiring& w : wiring_) {
    for (MatrixBuff* buff : *w.inputs) {
      MatrixBuffLock lock(buff);
      const PadState state = buff->pad_state;
      // The end padding may grow a full ring: the stream is over, and
      // padding that did not fit would silently shorten the output.
      Pad(buff, w.feature, state.pad_type, state.pad_frames, !w.feature);
      // The end padding has to follow the front one. Done first, its appended frames would raise
      // the count, and the front reflection could mirror them as if they were real.
      if (w.feature) Pad(buff, false, state.pad_type, state.pad_frames, true);
    }
    w.node->Process(*w.inputs, *w.outputs, true);
    for (MatrixBuff* buff : *w.inputs) {
      MatrixBuffLock lock(buff);
      // Discards whatever the node left unconsumed, such as a tail shorter than one step.
      buff->buffer.Reset();
    }
    // For a user buffer this is what turns the fetch status into one of the two ended values.
    for (MatrixBuff* buff : *w.outputs) buff->input_end = true;
  }
}

void Pipeline::EndSources() {
  if (!initialized_) return;
  for (MatrixBuff* buff : source_buffers_) {
    bool short_of_space = false;
    {
      MatrixBuffLock lock(buff);
      const PadState state = buff->pad_state;
      short_of_space = Pad(buff, false, state.pad_type, state.pad_frames, growing_) > 0;
      // Set under the same lock as the padding, so no push can land behind the padding frames:
      // PushInput tests the flag under that lock too.
      buff->input_end = true;
    }
    if (short_of_space) KIVO_LOG(kLogInfo) << "INFO: Insufficient space for last padding!\n";
  }
}

// Lowers initialized_ for the duration, so calls that begin meanwhile are turned away. A buffer
// between two nodes is visited twice, as output and as input, which does no harm because it is
// empty the second time. Source buffers need the extra loop below to get their leading zeros back.
void Pipeline::Reset() {
  if (!initialized_) return;
  initialized_ = false;
  for (const Wiring& w : wiring_) {
    for (const std::vector<MatrixBuff*>* list : {w.inputs, w.outputs}) {
      for (MatrixBuff* buff : *list) {
        MatrixBuffLock lock(buff);
        buff->buffer.Reset();
        buff->input_end = false;
        if (growing_) buff->buffer.Resize(static_cast<int>(buff->buffer.FrameLength()), 1);
      }
    }
    w.node->Reset();
  }
  for (MatrixBuff* buff : source_buffers_) {
    MatrixBuffLock lock(buff);
    MatrixCircBuffer& ring = buff->buffer;
    const int w = buff->pad_state.pad_frames;
    // The loop above set the ring to one frame, so room for the padding plus one real frame has to
    // be restored before the zeros go in, as at insertion.
    if (growing_) ring.Grow(static_cast<int>(ring.FrameLength()), static_cast<uint64_t>(w) + 1);
    const std::vector<float> zeros(static_cast<size_t>(ring.FrameLength()), 0.0f);
    for (int k = 0; k < w; ++k) {
      if (ring.PushFrame(zeros.data(), ring.FrameLength()) != 0) break;
    }
    // Makes the front reflection start over with the new stream's frames.
    buff->pad_state.padded_frames = 0;
  }
  flushed_ = false;
  initialized_ = true;
}

std::vector<std::vector<int32_t>> Pipeline::GetOutputInfo() const {
  std::vector<std::vector<int32_t>> shapes;
  if (!initialized_) return shapes;
  for (const MatrixBuff* buff : user_buffers_) {
    shapes.push_back({1, static_cast<int32_t>(buff->buffer.FrameLength())});
  }
  return shapes;
}

// Clears the result fields first, so a failed fetch never shows the counts of an earlier one. A
// true result only means that the port exists; it may come with zero frames, and the status tells
// whether more can follow.
bool Pipeline::GetOutput(const std::string& node, int port, OutputStaging* target) {
  if (target == nullptr) return false;
  target->frames = 0;
  target->frame_length = 0;
  target->status = kPipelineInvalidPort;
  if (!initialized_) {
    target->status = kPipelineNotInitialized;
    return false;
  }
  const auto outputs = output_buffers_.find(node);
  if (outputs == output_buffers_.end() || port < 0 ||
      static_cast<size_t>(port) >= outputs->second.size()) {
    return false;
  }
  MatrixBuff* buff = outputs->second[port];
  // Buffers between nodes and source buffers are refused, since popping from them would take
  // frames away from the node that consumes them.
  if (std::find(user_buffers_.begin(), user_buffers_.end(), buff) == user_buffers_.end()) {
    return false;
  }
  MatrixBuffLock lock(buff);
  MatrixCircBuffer& ring = buff->buffer;
  const int64_t length = ring.FrameLength();
  uint64_t frames = 0;
  // Without an array or capacity no frame is moved, but the status below is still filled in, so
  // such a call works as a poll.
  if (target->data != nullptr && target->capacity > 0 && length > 0) {
    // The division rounds down to whole frames: a capacity of 1200 floats takes 2 frames of 533.
    frames = std::min<uint64_t>(ring.Count(), static_cast<uint64_t>(target->capacity / length));
  }
  for (uint64_t k = 0; k < frames; ++k) {
    // Index 0 is right on each round because PopFront makes the next frame the oldest.
    std::memcpy(target->data.get() + k * length, ring.FrameAt(0),
                static_cast<size_t>(length) * sizeof(float));
    ring.PopFront();
  }
  target->frames = static_cast<int32_t>(frames);
  target->frame_length = static_cast<int32_t>(length);
  const bool ended = buff->input_end;
  // Judged after the pops and under the same lock, so the status describes what this fetch left
  // behind.
  if (ring.IsEmpty()) {
    target->status = ended ? kPipelineDrainedEnded : kPipelineDrained;
  } else {
    target->status = ended ? kPipelineFramesLeftEnded : kPipelineFramesLeft;
  }
  return true;
}

std::string Pipeline::Describe() const {
  if (!initialized_) return "Uninitialized pipeline.\n";
  std::string text = "<pipeline structure> source(dummy)";
  // Starts at 1 because entry 0 is the null placeholder, which the text already names as
  // source(dummy).
  for (size_t k = 1; k < nodes_.size(); ++k) text += " " + nodes_[k]->Name();
  return text;
}

}  // namespace kivo
