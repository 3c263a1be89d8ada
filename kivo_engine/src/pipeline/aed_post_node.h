// Condenses the audio-event model's class scores into its event classes:
// per window (or, for a variable input, over the whole stream) the maximum
// score of each of the last classes, the fifth event also taking class 43.
// Left out of the trimmed build.
#pragma once

#if defined(KIVO_STAT_POST_NODES)

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/pipeline/base_node.h"

namespace kivo {

class BasicModel;

class AEDPostNode : public BaseNode {
 public:
  // The first event class among the model's scores, and the extra class
  // folded into event 4.
  static constexpr int kFirstEventClass = 527;
  static constexpr int kExtraClass = 43;

  // Reads "class_num" (533), "real_class_num" (6) and "inference_chunk_num"
  // (4) from the model's parameters (defaults without a model).
  AEDPostNode(std::string name, const std::shared_ptr<BasicModel>& model);
  // in_shape: one (1, chunks, classes) list; out_shape: one list ending in 6.
  AEDPostNode(std::string name, const std::vector<std::vector<int>>& in_shape,
              const std::vector<std::vector<int>>& out_shape, int chunk_num);
  ~AEDPostNode() override;

  bool Process(const std::vector<MatrixBuff*>& inputs, const std::vector<MatrixBuff*>& outputs,
               bool grow) override;
  int Reset() override;

  // False when the set-up was refused (ERROR line): a class count that
  // reaches past the events (above 527 + events) or leaves class 43 out
  // (at most 44), fewer than 5 events, or a window of no frames.
  bool usable() const { return usable_; }

 private:
  void SetUp(const std::vector<int>& in_shape, int events);
  void Accumulate(const MatrixCircBuffer& ring, uint64_t n);

  int chunk_num_ = 0;
  bool usable_ = false;
  std::vector<float> maxima_;
};

}  // namespace kivo

#endif  // KIVO_STAT_POST_NODES
