// The interface of a streaming pipeline node: the shape of its ports, the
// padding it wants from a source port, and one processing pass that moves
// frames from its input buffers to its output buffers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/matrix/matrix_buff.h"
#include "kivo_engine/src/matrix/node_dims.h"

namespace kivo {

class BaseNode {
 public:
  explicit BaseNode(std::string name) : name_(std::move(name)) {}
  virtual ~BaseNode() = default;
  BaseNode(const BaseNode&) = delete;
  BaseNode& operator=(const BaseNode&) = delete;

  // One pass over the buffers (one per port, in port order; the pipeline
  // owns them): true when at least one step completed. Without grow a pass
  // takes at most one step and makes room in a full output ring by dropping
  // its oldest frames; with grow it takes every step its input allows and
  // grows full output rings instead.
  virtual bool Process(const std::vector<MatrixBuff*>& inputs,
                       const std::vector<MatrixBuff*>& outputs, bool grow) = 0;
  // Back to the start state of a stream.
  virtual int Reset() = 0;

  const std::string& Name() const { return name_; }
  int NumInputs() const { return static_cast<int>(in_dims_.size()); }
  int NumOutputs() const { return static_cast<int>(out_dims_.size()); }
  NodeDims InputDims(int i) const { return in_dims_[i]; }
  NodeDims OutputDims(int i) const { return out_dims_[i]; }
  int InputFrames(int i) const { return in_dims_[i].frames_; }
  int FrameShift(int i) const { return frame_shifts_[i]; }
  // Edge padding (frames at each end) and its mode (1 reflects, other values
  // pad with zeros) that the node wants from a source port feeding input i.
  int PadFrames(int i) const { return pad_frames_[i]; }
  int PadType(int i) const { return pad_types_[i]; }

 protected:
  // Copies a step's input frames of `port` into in_data_[port], frame k at
  // k * feat_len_. A fixed port (frames_ > 0) takes the frames_ oldest
  // frames, which the ring must hold. A variable port (frames_ = -m) takes
  // the largest whole multiple of m frames held, at least m, zero-padded
  // when fewer are held; in_data_[port] is resized to it.
  void GatherInput(int port, const MatrixCircBuffer& ring);
  // Appends data.size() / feat_len_ whole frames of output `port` to the
  // ring, which the caller has made room in (frames that do not fit are
  // lost).
  void ScatterOutput(int port, MatrixCircBuffer* ring, kivocore::span<const float> data);
  // Makes room for `frames` more frames in a ring: grow doubles its
  // capacity until they fit; otherwise the oldest frames in the way are
  // dropped. Answers the frames that will not survive (dropped from the
  // ring, or, when the ring is smaller than `frames`, the part of the new
  // ones that cannot fit).
  static uint64_t MakeRoom(MatrixCircBuffer* ring, uint64_t frames, bool grow);
  // Sizes in_data_ to one step of every fixed input port (nothing for the
  // variable ones); subclasses call it once their ports are set up.
  void AllocateInputData();

  std::string name_;
  std::vector<NodeDims> in_dims_;
  std::vector<NodeDims> out_dims_;
  std::vector<int> frame_shifts_;
  std::vector<int> pad_frames_;
  std::vector<int> pad_types_;
  std::vector<std::vector<float>> in_data_;
};

}  // namespace kivo
