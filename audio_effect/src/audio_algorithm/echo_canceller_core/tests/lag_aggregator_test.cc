#include "audio_effect/src/audio_algorithm/echo_canceller_core/lag_aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace webrtcimported {
namespace {

using LagEstimate = MatchedFilter::LagEstimate;
using Quality = DelayEstimateRecord::Quality;

constexpr size_t kMaxLag = 2432;

std::vector<LagEstimate> Vote(size_t lag) {
  return {LagEstimate(1.f, false, 3, true), LagEstimate(5.f, true, lag, true),
          LagEstimate(2.f, true, 700, true)};
}

TEST(LagAggregatorTest, OnlyUpdatedReliablePositiveEstimatesVote) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  const std::vector<std::vector<LagEstimate>> no_votes = {
      {},
      {LagEstimate(5.f, true, 40, false)},
      {LagEstimate(5.f, false, 40, true)},
      {LagEstimate(0.f, true, 40, true), LagEstimate(-1.f, true, 41, true)},
  };
  for (int round = 0; round < 10; ++round) {
    for (const auto& estimates : no_votes) {
      EXPECT_FALSE(aggregator.Aggregate(estimates).has_estimate);
    }
  }
  for (int h : aggregator.Histogram()) ASSERT_EQ(h, 0);
}

// The first reported lag needs more than 5 votes and is Initial; once a bin
// has more than 20 the result is Converged and comes only while the leading
// bin exceeds 20.
TEST(LagAggregatorTest, InitialThenConverged) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  for (int vote = 1; vote <= 30; ++vote) {
    const DelayEstimateRecord result = aggregator.Aggregate(Vote(40));
    if (vote <= 5) {
      ASSERT_EQ(result.delay, 0u) << vote;
    } else {
      ASSERT_EQ(result.delay, 40u) << vote;
      ASSERT_EQ(result.quality, vote <= 20 ? Quality::kInitial : Quality::kConverged) << vote;
    }
  }
  // A soft reset keeps the convergence: 6 votes are no longer enough.
  aggregator.Reset(false);
  for (int vote = 1; vote <= 21; ++vote) {
    const DelayEstimateRecord result = aggregator.Aggregate(Vote(90));
    ASSERT_EQ(result.delay, vote <= 20 ? 0u : 90u) << vote;
  }
  // A hard one forgets it.
  aggregator.Reset(true);
  for (int vote = 1; vote <= 6; ++vote) {
    const DelayEstimateRecord result = aggregator.Aggregate(Vote(90));
    ASSERT_EQ(result.delay, vote <= 5 ? 0u : 90u) << vote;
  }
  EXPECT_EQ(aggregator.Aggregate(Vote(90)).quality, Quality::kInitial);
}

// A lag handed over (a new path found while no vote can come) gets every
// vote of the history at once: the old leader's next votes, short of a
// run, do not win it back, and a lag past the histogram is clamped to its
// end.
TEST(LagAggregatorTest, TakeOverHandsTheHistoryToTheLag) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  for (int vote = 0; vote < 250; ++vote) aggregator.Aggregate(Vote(40));
  const DelayEstimateRecord taken = aggregator.TakeOver(120);
  EXPECT_EQ(taken.delay, 120u);
  EXPECT_EQ(taken.quality, Quality::kConverged);
  EXPECT_EQ(aggregator.Histogram()[120], 250);
  EXPECT_EQ(aggregator.Histogram()[40], 0);
  for (int vote = 1; vote < LagAggregator::kJumpVotes; ++vote) {
    ASSERT_EQ(aggregator.Aggregate(Vote(40)).delay, 120u) << vote;
  }
  EXPECT_EQ(aggregator.TakeOver(kMaxLag + 50).delay, aggregator.Histogram().size() - 1);
}

TEST(LagAggregatorTest, TwoHundredFiftyVotesFillTheHistory) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  for (int vote = 0; vote < 250; ++vote) aggregator.Aggregate(Vote(77));
  EXPECT_EQ(aggregator.Histogram()[77], 250);
  EXPECT_EQ(aggregator.Histogram()[0], -250);
  for (int vote = 0; vote < 100; ++vote) aggregator.Aggregate(Vote(77));
  EXPECT_EQ(aggregator.Histogram()[77], 250);
  EXPECT_EQ(aggregator.Histogram()[0], -250);
}

TEST(LagAggregatorTest, AWinningLagOfZeroIsNoEstimate) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  // Lag 0 starts each round negative; 260 votes bring it to 250 + 10.
  for (int vote = 0; vote < 260; ++vote) {
    ASSERT_EQ(aggregator.Aggregate(Vote(0)).delay, 0u);
  }
}

// The leader kept vote by vote is the lowest lag with the highest count of
// the whole histogram, also while votes move between a few close lags and
// the leader loses its own old votes, and across a reset.
TEST(LagAggregatorTest, LeaderIsTheFirstLargestCountOfTheHistogram) {
  LagAggregator aggregator(kMaxLag, {1, 1});
  std::mt19937 rng(3);
  std::discrete_distribution<int> pick({4, 3, 3, 1, 1});
  const size_t lags[] = {40, 38, 41, 0, 900};
  for (int call = 0; call < 3000; ++call) {
    if (call == 1700) aggregator.Reset(false);
    const DelayEstimateRecord result = aggregator.Aggregate(Vote(lags[pick(rng)]));
    const kivocore::span<const int> histogram = aggregator.Histogram();
    const size_t leader = static_cast<size_t>(
        std::distance(histogram.begin(), std::max_element(histogram.begin(), histogram.end())));
    if (result.has_estimate) {
      ASSERT_EQ(result.delay, leader) << "call " << call;
    }
  }
}

// Once a lag has converged, a run of votes far from it is a new echo path and
// takes over at once, however many votes the old lag holds; votes for the old
// lag inside the run do not stop it, a vote for a third lag starts it again,
// and a lag drifting away by a few samples is followed by the votes alone.
TEST(LagAggregatorTest, ARunOfVotesFarFromTheLeaderTakesOver) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(400));
  ASSERT_EQ(aggregator.Aggregate(Vote(400)).delay, 400u);

  // A drift of a few samples is no jump.
  for (int i = 0; i < 3 * LagAggregator::kJumpVotes; ++i) {
    EXPECT_EQ(aggregator.Aggregate(Vote(400 + LagAggregator::kJumpLagDistance)).delay, 400u);
  }
  const size_t jumped = 900;
  for (int i = 0; i + 1 < LagAggregator::kJumpVotes; ++i) {
    EXPECT_EQ(aggregator.Aggregate(Vote(jumped + (i % 2))).delay, 400u) << i;
    if (i == 10) aggregator.Aggregate(Vote(400));  // the old path fading out
  }
  const DelayEstimateRecord taken = aggregator.Aggregate(Vote(jumped));
  EXPECT_EQ(taken.delay, jumped);
  EXPECT_EQ(taken.quality, Quality::kConverged);
  EXPECT_EQ(aggregator.Aggregate(Vote(400)).delay, jumped);

  // A third lag breaks the run.
  for (int i = 0; i + 1 < LagAggregator::kJumpVotes; ++i) aggregator.Aggregate(Vote(200));
  aggregator.Aggregate(Vote(1500));
  EXPECT_EQ(aggregator.Aggregate(Vote(200)).delay, jumped);
}

// A vote from a filter that still holds the leader's path counts for no lag:
// it ends a run for another lag, while among the votes of a run for its own
// lag (the filters beyond the old path finding the jumped one while the old
// filter's taps fade) it neither extends nor ends it.
TEST(LagAggregatorTest, AVoteHoldingTheOldPathEndsOnlyARunForAnotherLag) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(400));
  const size_t jumped = 900;
  for (int i = 0; i + 1 < LagAggregator::kJumpVotes; ++i) {
    EXPECT_EQ(aggregator.Aggregate(Vote(jumped)).delay, 400u) << i;
    EXPECT_EQ(aggregator.Aggregate(Vote(jumped + 1), true).delay, 400u) << i;
  }
  EXPECT_EQ(aggregator.Aggregate(Vote(jumped)).delay, jumped);

  for (int i = 0; i + 1 < LagAggregator::kJumpVotes; ++i) aggregator.Aggregate(Vote(300));
  aggregator.Aggregate(Vote(1500), true);
  EXPECT_EQ(aggregator.Aggregate(Vote(300)).delay, jumped);
  EXPECT_EQ(aggregator.Histogram()[1500], 0);
}

// A block held out as the old path's, judged so only by a filter whose own
// peak is at the run's lag (keeps_run), neither votes nor ends the run.
TEST(LagAggregatorTest, AVoteHeldOnlyByTheRunsOwnLagKeepsTheRun) {
  // The same held vote with and without the run's own lag as its witness:
  // only then is the run kept and the jump taken with the next vote.
  for (const bool keeps_run : {true, false}) {
    SCOPED_TRACE(keeps_run);
    LagAggregator aggregator(kMaxLag, {5, 20});
    for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(400));
    EXPECT_FALSE(aggregator.RunHolds(300));
    for (int i = 0; i + 1 < LagAggregator::kJumpVotes; ++i) aggregator.Aggregate(Vote(300));
    EXPECT_TRUE(aggregator.RunHolds(301));
    EXPECT_FALSE(aggregator.RunHolds(340));
    EXPECT_EQ(aggregator.Aggregate(Vote(1500), true, keeps_run).delay, 400u);
    EXPECT_EQ(aggregator.Histogram()[1500], 0);
    EXPECT_EQ(aggregator.RunHolds(300), keeps_run);
    EXPECT_EQ(aggregator.Aggregate(Vote(300)).delay, keeps_run ? 300u : 400u);
  }
}

// With the filters' windows known (filter k from 384 k on, 512 lags), a run
// toward an earlier lag than the leader's survives a third-lag vote beyond
// the leader from a filter whose window does not reach the run's lag, or one
// cast while another filter finds the run's lag in the same block; any other
// third-lag vote still breaks it, and so does every one for a run toward a
// later lag, where the room's tail lies.
TEST(LagAggregatorTest, ARunTowardAnEarlierLagSurvivesVotesThatCannotHoldIt) {
  struct Vote {
    size_t filter, lag;
  };
  struct Case {
    const char* what;
    Vote run;
    std::vector<Vote> stray;  // the best (most accurate) first
    bool taken;
  };
  const Case cases[] = {
      {"beyond the leader, from a window without the run's lag", {0, 200}, {{3, 1250}}, true},
      {"beyond the leader, from the run's own window", {1, 420}, {{1, 800}}, false},
      {"beyond the leader, the run's lag found beside it", {1, 420}, {{1, 800}, {0, 421}}, true},
      {"before the leader, unconfirmed", {1, 420}, {{0, 300}}, false},
      {"before the leader, the run's lag found beside it", {1, 420}, {{0, 300}, {1, 421}}, true},
      {"a run toward a later lag", {3, 1250}, {{0, 200}, {2, 1250}}, false},
  };
  const auto estimates = [](const std::vector<Vote>& votes) {
    std::vector<LagEstimate> e(5, LagEstimate(0.f, false, 0, false));
    float accuracy = 9.f;
    for (const Vote& v : votes) e[v.filter] = LagEstimate(accuracy--, true, v.lag, true);
    return e;
  };
  for (const Case& c : cases) {
    LagAggregator aggregator(kMaxLag, {5, 20}, 384, 512);
    for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) {
      aggregator.Aggregate(estimates({{1, 500}}));
    }
    for (int i = 0; i + 1 < LagAggregator::kJumpVotes; ++i) {
      ASSERT_EQ(aggregator.Aggregate(estimates({c.run})).delay, 500u) << c.what;
    }
    aggregator.Aggregate(estimates(c.stray));
    EXPECT_EQ(aggregator.Aggregate(estimates({c.run})).delay, c.taken ? c.run.lag : 500u)
        << c.what;
  }
}

// A run toward an earlier lag than the leader's survives a few votes for a
// lag within a pitch period before its own (the filter finding a jumped path
// lets its peak hop to where the voice repeats a period earlier), and takes
// the jump once its own votes reach the count; a lag further back, a later
// one, or a hop below a run toward a later lag still breaks the run.
TEST(LagAggregatorTest, ARunTowardAnEarlierLagSurvivesHopsAPitchPeriodBefore) {
  struct Case {
    const char* what;
    size_t run, hop;
    bool taken;
  };
  const Case cases[] = {
      {"a pitch period before", 400, 400 - 40, true},
      {"the longest period before", 400, 400 - LagAggregator::kPitchAliasDistance, true},
      {"further back", 400, 400 - 60, false},
      {"later", 400, 400 + 40, false},
      {"below a run toward a later lag", 900, 900 - 40, false},
  };
  for (const Case& c : cases) {
    LagAggregator aggregator(kMaxLag, {5, 20});
    for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(500));
    for (int i = 0; i < 10; ++i) aggregator.Aggregate(Vote(c.run));
    EXPECT_EQ(aggregator.RunOrItsAliasHolds(c.hop), c.taken) << c.what;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(aggregator.Aggregate(Vote(c.hop + i % 2)).delay, 500u);
    for (int i = 10; i + 1 < LagAggregator::kJumpVotes; ++i) {
      ASSERT_EQ(aggregator.Aggregate(Vote(c.run)).delay, 500u) << c.what;
    }
    EXPECT_EQ(aggregator.Aggregate(Vote(c.run)).delay, c.taken ? c.run : 500u) << c.what;
  }
}

// Votes a pitch period before a run's lag that outnumber the run's own take
// it over with their count: a run begun at a lag the voice found for a few
// blocks costs the path found after it no vote, and one begun at the path's
// own lag gives way to an alias only when the alias leads it.
TEST(LagAggregatorTest, VotesBeforeARunThatOutnumberItTakeItOver) {
  LagAggregator aggregator(kMaxLag, {5, 20});
  for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(500));
  for (int i = 0; i < 4; ++i) aggregator.Aggregate(Vote(420));
  for (int i = 0; i + 1 < LagAggregator::kJumpVotes; ++i) {
    ASSERT_EQ(aggregator.Aggregate(Vote(400)).delay, 500u) << i;
  }
  EXPECT_TRUE(aggregator.RunHolds(400));
  EXPECT_FALSE(aggregator.RunHolds(420));
  EXPECT_EQ(aggregator.Aggregate(Vote(400)).delay, 400u);

  // From the leader at 400: a run at 300 hears 5 votes at 270 among its own 6,
  // then the lead goes to 270, which takes the jump at its own 20th vote.
  for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(400));
  for (int i = 0; i < 6; ++i) aggregator.Aggregate(Vote(300));
  for (int i = 0; i < 5; ++i) aggregator.Aggregate(Vote(270));
  EXPECT_TRUE(aggregator.RunHolds(300));
  aggregator.Aggregate(Vote(270));
  aggregator.Aggregate(Vote(270));
  EXPECT_TRUE(aggregator.RunHolds(270));
  for (int i = 7; i + 1 < LagAggregator::kJumpVotes; ++i) {
    ASSERT_EQ(aggregator.Aggregate(Vote(270)).delay, 400u) << i;
  }
  EXPECT_EQ(aggregator.Aggregate(Vote(270)).delay, 270u);
}

// When the far end pauses (blocks without a reliable vote), a run toward an
// earlier lag that holds half the votes of a jump, with no vote for the
// leader since it began, takes over at once; a shorter run or pause, a
// leader vote within the run, or a run toward a later lag waits for the
// votes after the pause.
TEST(LagAggregatorTest, AHalfRunTowardAnEarlierLagIsTakenWhenTheFarEndPauses) {
  struct Case {
    const char* what;
    size_t run;
    int votes, quiet;
    bool leader_vote, taken;
  };
  const Case cases[] = {
      {"toward an earlier lag", 300, LagAggregator::kQuietJumpVotes, LagAggregator::kQuietBlocks,
       false, true},
      {"a vote short", 300, LagAggregator::kQuietJumpVotes - 1, LagAggregator::kQuietBlocks, false,
       false},
      {"a block short", 300, LagAggregator::kQuietJumpVotes, LagAggregator::kQuietBlocks - 1,
       false, false},
      {"the leader heard within the run", 300, LagAggregator::kQuietJumpVotes,
       LagAggregator::kQuietBlocks, true, false},
      {"toward a later lag", 900, LagAggregator::kQuietJumpVotes, LagAggregator::kQuietBlocks,
       false, false},
  };
  const std::vector<LagEstimate> none(3, LagEstimate(0.f, false, 0, true));
  for (const Case& c : cases) {
    LagAggregator aggregator(kMaxLag, {5, 20});
    for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(500));
    for (int i = 0; i < c.votes; ++i) {
      aggregator.Aggregate(Vote(c.run));
      if (c.leader_vote && i == 2) aggregator.Aggregate(Vote(500));
    }
    DelayEstimateRecord last;
    for (int i = 0; i < c.quiet; ++i) last = aggregator.Aggregate(none);
    EXPECT_EQ(last.has_estimate && last.delay == c.run, c.taken) << c.what;
    EXPECT_EQ(aggregator.Aggregate(Vote(500)).delay, c.taken ? c.run : 500u) << c.what;
  }
}

// A run toward an earlier lag with enough votes for a pause waits for
// kQuietBlocks blocks without a reliable vote in a row; one in which the
// caller still finds the leader's path (old_path_held) starts that count
// over, so the run is taken only once as many quiet blocks follow it.
TEST(LagAggregatorTest, ABlockStillHoldingTheLeadersPathIsNoPause) {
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

// A block without a reliable lag that speaks for the run under way
// (supports_run) extends it as a vote would: a run of a few votes completes
// over such blocks, and the jump is taken with the twentieth. Without a run
// under way such blocks count for nothing, nor do they without the verdict.
TEST(LagAggregatorTest, BlocksSpeakingForARunWithoutAReliableLagExtendIt) {
  const std::vector<LagEstimate> unreliable = {LagEstimate(0.7f, false, 200, true),
                                               LagEstimate(-3.f, false, 893, true)};
  for (const bool supports_run : {true, false}) {
    SCOPED_TRACE(supports_run);
    LagAggregator aggregator(kMaxLag, {5, 20});
    for (size_t i = 0; i < LagAggregator::kHistorySize; ++i) aggregator.Aggregate(Vote(500));
    // Before any run: nothing to extend.
    for (int i = 0; i < LagAggregator::kJumpVotes; ++i) {
      ASSERT_FALSE(aggregator.Aggregate(unreliable, false, false, supports_run).has_estimate);
    }
    EXPECT_FALSE(aggregator.RunHolds(200));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(aggregator.Aggregate(Vote(200)).delay, 500u);
    DelayEstimateRecord result;
    for (int i = 5; i < LagAggregator::kJumpVotes; ++i) {
      result = aggregator.Aggregate(unreliable, false, false, supports_run);
    }
    EXPECT_EQ(result.has_estimate, supports_run);
    EXPECT_EQ(aggregator.RunHolds(200), !supports_run);
    EXPECT_EQ(aggregator.Aggregate(Vote(200)).delay, supports_run ? 200u : 500u);
    EXPECT_EQ(aggregator.Histogram()[200], supports_run ? 250 : 6);
  }
}

}  // namespace
}  // namespace webrtcimported
