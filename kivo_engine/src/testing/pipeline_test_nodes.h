// Small pipeline nodes for tests and benchmarks: a window node that maps
// `frames` input frames to one output frame with a given function, stepping
// by `shift` frames. With the padding of a source port it stands in for a
// feature node (name it "audio_feature_..."): it waits for the front padding
// and, while the stream runs, keeps the padding's worth of frames for the
// end reflection. Header-only, never part of the library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kivo_engine/src/pipeline/base_node.h"

namespace kivo_test {

class WindowNode : public kivo::BaseNode {
 public:
  // out (frame_length floats) from a window (frames x frame_length floats,
  // oldest first).
  using Step = std::function<void(const float* window, float* out)>;

  WindowNode(std::string name, int frame_length, int frames, int shift, Step step,
             int pad_frames = 0, int pad_type = 2)
      : kivo::BaseNode(std::move(name)), step_(std::move(step)) {
    in_dims_.push_back(kivo::NodeDims({frames, frame_length}));
    out_dims_.push_back(kivo::NodeDims({1, frame_length}));
    frame_shifts_.push_back(shift);
    pad_frames_.push_back(pad_frames);
    pad_types_.push_back(pad_type);
    AllocateInputData();
    out_.assign(static_cast<size_t>(frame_length), 0.0f);
  }

  bool Process(const std::vector<kivo::MatrixBuff*>& inputs,
               const std::vector<kivo::MatrixBuff*>& outputs, bool grow) override {
    kivo::MatrixBuff* in = inputs[0];
    kivo::MatrixBuff* out = outputs[0];
    kivo::MatrixBuffLock in_lock(in);
    kivo::MatrixBuffLock out_lock(out);
    const kivo::PadState& pad = in->pad_state;
    if (pad.padded_frames < pad.pad_frames) return false;
    const uint64_t frames = static_cast<uint64_t>(in_dims_[0].frames_);
    const uint64_t shift = static_cast<uint64_t>(frame_shifts_[0]);
    // Until the input ends, the frames the end padding will mirror stay.
    const uint64_t reserve = in->input_end ? 0 : static_cast<uint64_t>(pad.pad_frames);
    bool stepped = false;
    while (in->buffer.Count() >= frames && in->buffer.Count() >= shift + reserve) {
      GatherInput(0, in->buffer);
      in->buffer.PopFrames(shift);
      step_(in_data_[0].data(), out_.data());
      if (out->buffer.FreeSpace() == 0) {
        if (grow) {
          out->buffer.Grow(static_cast<int>(out->buffer.FrameLength()), 2 * out->buffer.Capacity());
        } else {
          out->buffer.PopFront();
          ++dropped_;
        }
      }
      ScatterOutput(0, &out->buffer, out_);
      ++steps_;
      stepped = true;
      if (!grow) break;
    }
    return stepped;
  }

  int Reset() override {
    steps_ = 0;
    dropped_ = 0;
    return 0;
  }

  int64_t steps() const { return steps_; }
  int64_t dropped() const { return dropped_; }

 private:
  Step step_;
  std::vector<float> out_;
  int64_t steps_ = 0;
  int64_t dropped_ = 0;
};

// The three nodes of the test pipeline over frames of `length` floats.
inline WindowNode::Step CopyStep(int length) {
  return [length](const float* in, float* out) {
    for (int i = 0; i < length; ++i) out[i] = in[i];
  };
}
inline WindowNode::Step DoubleStep(int length) {
  return [length](const float* in, float* out) {
    for (int i = 0; i < length; ++i) out[i] = 2.0f * in[i];
  };
}
inline WindowNode::Step SumStep(int length, int frames) {
  return [length, frames](const float* in, float* out) {
    for (int i = 0; i < length; ++i) {
      float sum = 0.0f;
      for (int k = 0; k < frames; ++k) sum += in[k * length + i];
      out[i] = sum;
    }
  };
}

}  // namespace kivo_test
