// The pipeline node that runs a network over a stream of feature frames:
// fixed windows of its input frames go to the decoder as named tensors and
// the network's outputs come back as frames of its output ports; recurrent
// networks carry their state from window to window through named state
// tensors, and a port of variable length is run once over everything
// buffered when the stream ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/pipeline/base_node.h"

namespace kivo {

class BasicModel;

class ModelNode : public BaseNode {
 public:
  // Shares the model's decoder and reads one input and one output port from
  // its parameters: "feat_shift" (13), "input_node_name" ("pcm"),
  // "output_node_name", "input_shape" (1 39 80), "output_shape" (1 4 533),
  // "data_type" (0), and its recurrent states (`recur_data`). A null model,
  // or one without a decoder, makes a node that never runs.
  ModelNode(std::string name, const std::shared_ptr<BasicModel>& model);
  // From a model container file and explicit ports (one entry per input in
  // frame_shift, in_nodes, in_shape and data_type; one per output in
  // out_nodes and out_shape). Decoder kind 4 is the inference runtime; any
  // other kind leaves the node without a decoder. With `packed` the decoder
  // blob is the sub-pack's description and weights, else its file "model".
  ModelNode(std::string name, const std::string& model_path, int decoder_kind,
            const std::vector<int>& frame_shift, const std::vector<std::string>& in_nodes,
            const std::vector<std::string>& out_nodes,
            const std::vector<std::vector<int>>& in_shape,
            const std::vector<std::vector<int>>& out_shape, const std::vector<int>& data_type,
            bool packed);
  ~ModelNode() override;

  // Without grow: at most one window. With grow: every full window, or,
  // when a port is variable, one call over everything its ended inputs
  // hold. True when the network ran (and answered) at least once.
  bool Process(const std::vector<MatrixBuff*>& inputs, const std::vector<MatrixBuff*>& outputs,
               bool grow) override;
  // Zero states, a fresh network state (the decoder's answer), the
  // variable ports' arrays released.
  int Reset() override;

  // False when the node can never run: no decoder, or a set-up refused
  // (with an ERROR line) because it would never consume or produce frames.
  bool usable() const { return decoder_ != nullptr; }
  // The answer of the latest decoder call (0 before any). A failed call
  // writes no output frames and leaves the recurrent states as they were.
  int forward_status() const { return forward_status_; }
  const std::vector<RecurData>& recurrent_states() const { return states_; }

 private:
  // Checks the ports and states, prepares the arrays and the window tensor
  // list; on a refusal logs why and drops the decoder.
  void SetUp();
  // The shape of input port i as the decoder sees it in a window.
  std::vector<int64_t> WindowShape(int port) const;
  bool RunWindows(const std::vector<MatrixBuff*>& inputs, const std::vector<MatrixBuff*>& outputs,
                  bool grow);
  bool RunWholeInput(const std::vector<MatrixBuff*>& inputs,
                     const std::vector<MatrixBuff*>& outputs);
  // Copies port i's window (or, for a variable port, everything) out of its
  // buffer and consumes it.
  void GatherPort(int port, MatrixBuff* buff);
  // Appends each output port's frames of the latest call; grow lets a full
  // ring grow instead of losing its oldest frames.
  void ScatterOutputs(const std::vector<MatrixBuff*>& outputs, bool grow);
  // Calls the decoder; false when it failed or answered too few outputs.
  bool Forward(const std::vector<NamedTensor>& tensors);

  std::shared_ptr<BasicDecoder> decoder_;
  std::vector<std::string> input_names_;
  // Output port names, then each recurrent state's output name.
  std::vector<std::string> output_names_;
  std::vector<int32_t> input_types_;
  std::vector<RecurData> states_;
  // Inputs and states of a window: their arrays never move, so the list is
  // made once.
  std::vector<NamedTensor> window_tensors_;
  std::vector<std::vector<float>> results_;
  int forward_status_ = 0;
  bool state_mismatch_logged_ = false;
};

}  // namespace kivo
