// Per-dimension mean and standard deviation of a stream of frames, per port:
// over each window of a fixed port, or over everything a variable port
// received once its input has ended. Left out of the trimmed build.
#pragma once

#if defined(KIVO_STAT_POST_NODES)

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/pipeline/base_node.h"

namespace kivo {

class MeanStdNode : public BaseNode {
 public:
  enum Mode { kMeans = 0, kDeviations = 1, kBoth = 2 };

  // One port per shape (frames, length); frames -1 makes a variable port.
  // A shape of another form, or a frame count or length below 1 other than
  // that -1, refuses the node (ERROR line; it never runs).
  MeanStdNode(std::string name, const std::vector<std::vector<int>>& shapes, int mode);
  ~MeanStdNode() override;

  // Port p reads input p and writes output p: one frame per full window of
  // a fixed port (a plain pass takes at most one), one frame for a variable
  // port once its input has ended and it has received frames.
  bool Process(const std::vector<MatrixBuff*>& inputs, const std::vector<MatrixBuff*>& outputs,
               bool grow) override;
  int Reset() override;

  bool usable() const { return usable_; }

 private:
  // Adds the first n frames of the ring to port p's sums.
  void Accumulate(int port, const MatrixCircBuffer& ring, uint64_t n);
  // Writes port p's statistics into out_[p] and pushes them as one frame.
  void Emit(int port, MatrixBuff* out);

  const int mode_;
  bool usable_ = true;
  std::vector<int64_t> frame_counts_;
  // Per port 2 x length doubles: the sums, then the sums of squares.
  std::vector<std::vector<double>> sums_;
  // Per port one output frame.
  std::vector<std::vector<float>> out_;
};

}  // namespace kivo

#endif  // KIVO_STAT_POST_NODES
