// The echo state's reverberant tail shape across a move of the filters'
// partitions: the alignment follows the filter's peak a block at a time and
// the filters' partitions move the other way, so a move towards the start
// leaves the last partition, which the shape is read from, empty until the
// filter learns it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_state_rig.h"

namespace webrtcimported {
namespace {

using testing_rig::Block;
using testing_rig::EchoStateRig;
using testing_rig::Spectrum;

// A converged filter with its direct path in partition 1 and a tail that
// falls by 2 dB a partition; the capture 10 or 20 dB over the error in
// turns of six blocks, so that the linear estimate's quality is rated.
class TailRig {
 public:
  TailRig() : rig_(), rng_(5) {
    for (size_t j = 0; j < rig_.frequency_response.size(); ++j) {
      const float level = j == 0 ? 1e-3f : 0.3f * std::pow(0.63f, static_cast<float>(j - 1));
      rig_.frequency_response[j].fill(j == 1 ? 1.f : level);
    }
    rig_.impulse_response[kBlockSize + 20] = 1.f;
    rig_.output.y2 = 1e8f;
    Y2_.fill(1e7f);
  }

  void Run(int blocks) {
    std::uniform_real_distribution<float> sample(-10000.f, 10000.f);
    Block render(1, std::vector<float>(kBlockSize));
    for (int b = 0; b < blocks; ++b, ++block_) {
      for (float& v : render[0]) v = sample(rng_);
      rig_.buffer->InsertRenderBlock(render);
      rig_.buffer->PrepareForCapture();
      const float erle = (block_ / 6) % 2 ? 10.f : 100.f;
      Spectrum E2;
      for (size_t k = 0; k < E2.size(); ++k) E2[k] = Y2_[k] / erle;
      rig_.output.e2_main = rig_.output.y2 / erle;
      rig_.output.e2_shadow = rig_.output.e2_main;
      rig_.state.Update(DelayEstimateRecord(), rig_.frequency_response, rig_.impulse_response,
                        *rig_.buffer->AlignedRender(), E2, Y2_, rig_.output);
    }
  }

  // The filters' partitions move by `partitions` as the subtractor moves
  // them: what moves out is lost, what moves in is empty.
  void ShiftPartitions(int partitions) {
    auto& H2 = rig_.frequency_response;
    auto& h = rig_.impulse_response;
    const size_t k = static_cast<size_t>(std::abs(partitions));
    if (partitions < 0) {
      std::move(H2.begin() + k, H2.end(), H2.begin());
      std::fill(H2.end() - k, H2.end(), Spectrum{});
      std::move(h.begin() + k * kBlockSize, h.end(), h.begin());
      std::fill(h.end() - k * kBlockSize, h.end(), 0.f);
    } else {
      std::move_backward(H2.begin(), H2.end() - k, H2.end());
      std::fill(H2.begin(), H2.begin() + k, Spectrum{});
      std::move_backward(h.begin(), h.end() - k * kBlockSize, h.end());
      std::fill(h.begin(), h.begin() + k * kBlockSize, 0.f);
    }
    rig_.state.ShiftFilterPartitions(partitions);
  }

  void SetLastPartition(float level) { rig_.frequency_response.back().fill(level); }
  float LastPartition() const { return rig_.frequency_response.back()[1]; }

  double ShapeDb() const {
    const Spectrum& shape = rig_.state.GetReverbFrequencyResponse();
    return 10.0 * std::log10(std::accumulate(shape.begin(), shape.end(), 0.0) + 1e-30);
  }

 private:
  EchoStateRig rig_;
  std::mt19937 rng_;
  Spectrum Y2_;
  int block_ = 0;
};

struct ShiftCase {
  const char* name;
  // Moves of the partitions, the first at once, the second a second later
  // (0: none).
  int first_move;
  int second_move;
  // The emptied last partition is learnt again this long after the first
  // move, at the level of the tail it held before, times relearnt_gain.
  double relearn_s;
  float relearnt_gain;
  // The shape after the moves, every tenth of a second over the seconds
  // given, against the shape before them: the lowest and the highest
  // allowed, in dB.
  double from_s, to_s;
  double min_db, max_db;
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class AecStateTailShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(AecStateTailShift, KeepsTheTailShapeWhileTheEmptiedPartitionIsLearnt) {
  const ShiftCase c = GetParam();
  TailRig rig;
  // The start-up before the ERLE is estimated and the filter delay follows
  // the filter, then the shape settles.
  rig.Run(4 * static_cast<int>(kNumBlocksPerSecond));
  const double before = rig.ShapeDb();
  ASSERT_GT(before, -20.0);
  const float tail = rig.LastPartition();
  constexpr int kStep = static_cast<int>(kNumBlocksPerSecond) / 10;
  rig.ShiftPartitions(c.first_move);
  double lowest = 1e9, highest = -1e9;
  for (int block = 0; block < 6 * static_cast<int>(kNumBlocksPerSecond); block += kStep) {
    const double t = static_cast<double>(block) / kNumBlocksPerSecond;
    if (c.second_move != 0 && block == static_cast<int>(kNumBlocksPerSecond)) {
      rig.ShiftPartitions(c.second_move);
    }
    if (c.relearn_s > 0.0 && std::fabs(t - c.relearn_s) < 1e-9) {
      rig.SetLastPartition(tail * c.relearnt_gain);
    }
    rig.Run(kStep);
    if (t >= c.from_s && t < c.to_s) {
      lowest = std::min(lowest, rig.ShapeDb() - before);
      highest = std::max(highest, rig.ShapeDb() - before);
    }
  }
  std::printf("[ tail ] %s: shape %.1f dB, after the moves %+.1f to %+.1f dB over %.1f-%.1f s\n",
              c.name, before, lowest, highest, c.from_s, c.to_s);
  EXPECT_GE(lowest, c.min_db);
  EXPECT_LE(highest, c.max_db);
}

INSTANTIATE_TEST_SUITE_P(AecStateTailShiftTest, AecStateTailShift,
                         ::testing::Values(
                             // Towards the start: the partition before the emptied one holds the
                             // tail the last one held, as far from the direct path.
                             ShiftCase{"towards the start", -1, 0, 0.0, 1.f, 0.0, 3.5, -1.0, 1.0},
                             // Two partitions at once, and two moves a second apart: the
                             // partition before the emptied ones holds the last one's tail.
                             ShiftCase{"two towards the start", -2, 0, 0.0, 1.f, 0.0, 3.5, -1.0,
                                       1.0},
                             ShiftCase{"twice towards the start", -1, -1, 0.0, 1.f, 0.0, 3.5,
                                       -1.0, 1.0},
                             // Back again a second later: the emptied partition moves out and the
                             // last one holds the tail again (the one before it, 2 dB above it,
                             // is no longer the tail).
                             ShiftCase{"there and back", -1, 1, 0.0, 1.f, 1.2, 6.0, -1.0, 1.0},
                             // Learnt again 3 s on at a quarter of what it held: from 4 s after
                             // the move on the shape is read from it again.
                             ShiftCase{"learnt again lower", -1, 0, 3.0, 0.25f, 4.5, 6.0, -8.0,
                                       -4.0}));

}  // namespace
}  // namespace webrtcimported
