// The down-beat node: beat and down-beat activations in, (time in seconds,
// beat number in the bar) frames out, one per online step of the tracker, or
// the whole decoded list once for a variable input at the end of a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/pipeline/base_node.h"
#include "kivo_engine/src/pipeline/down_beat_tracker.h"

namespace kivo {

class BasicModel;

class DBNNode : public BaseNode {
 public:
  // Reads "fps", "beats_per_bar", "min_bpm", "max_bpm", "num_tempi",
  // "transition_lambda", "observation_lambda", "threshold", "correct",
  // "dbn_in_shape" (2 3) and "dbn_out_shape" (1 2) from the model's
  // parameters (defaults without a model).
  DBNNode(std::string name, const std::shared_ptr<BasicModel>& model);
  DBNNode(std::string name, const std::vector<std::vector<int>>& in_shape,
          const std::vector<std::vector<int>>& out_shape, const DbnSettings& settings);
  ~DBNNode() override;

  // A fixed input takes a window per step (each step's frame is stamped
  // with the time of its first frame); a variable one is decoded whole,
  // only in a growing pass once its input has ended.
  bool Process(const std::vector<MatrixBuff*>& inputs, const std::vector<MatrixBuff*>& outputs,
               bool grow) override;
  int Reset() override;

  // False without a tracker, or when the ports were refused (ERROR line):
  // input frames of 3 values (unused, beat, down-beat), output frames of 2.
  bool usable() const { return tracker_ != nullptr; }

 private:
  void SetUp(const std::vector<int>& in_shape, const std::vector<int>& out_shape);

  std::unique_ptr<DownBeatTracker> tracker_;
  DbnSettings settings_;
  int64_t frame_counter_ = 0;
  float fps_ = 100.0f;
  std::vector<float> observations_;
  std::vector<float> step_output_;
};

}  // namespace kivo
