#include <gtest/gtest.h>

#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/lag_aggregator.h"

namespace webrtcimported {
namespace {

using LagEstimate = MatchedFilter::LagEstimate;

constexpr size_t kMaxLag = 2432;

std::vector<LagEstimate> Vote(size_t lag) {
  return {LagEstimate(1.f, false, 3, true), LagEstimate(5.f, true, lag, true),
          LagEstimate(2.f, true, 700, true)};
}

// A run toward an earlier lag with enough votes for a pause waits for
// kQuietBlocks blocks without a reliable vote in a row; one in which the
// caller still finds the leader's path (old_path_held) starts that count
// over, so the run is taken only once as many quiet blocks follow it.
TEST(LagAggregatorPauseTest, ABlockStillHoldingTheLeadersPathIsNoPause) {
  struct Case {
    int held_at;  // quiet block with old_path_held, or -1
    int quiet;
    bool taken;
  };
  constexpr int kQuiet = LagAggregator::kQuietBlocks;
  const Case cases[] = {{-1, kQuiet, true},
                        {kQuiet - 2, kQuiet, false},
                        {5, kQuiet, false},
                        {5, 5 + 1 + kQuiet, true}};
  const std::vector<LagEstimate> none(3, LagEstimate(0.f, false, 0, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_at);
    LagAggregator aggregator(kMaxLag, {5, 20});
    for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(500));
    for (int i = 0; i < LagAggregator::kQuietJumpVotes; ++i) aggregator.Aggregate(Vote(300));
    DelayEstimateRecord last;
    for (int i = 0; i < c.quiet; ++i) last = aggregator.Aggregate(none, i == c.held_at);
    EXPECT_EQ(last.has_estimate && last.delay == 300u, c.taken) << c.quiet;
  }
}

}  // namespace
}  // namespace webrtcimported
