#include "kivo_engine/src/audio/aec/matched_filter_delay_estimator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/aec/tde_render_buffer.h"
#include "kivo_engine/src/audio/aec/tests/aec_test_audio.h"

namespace kivo {
namespace {

struct EstimatorRun {
  DelayEstimate last;  // the last answer with an estimate (none answer in pauses)
  int answers = 0;     // frames with an estimate
};

// Speech at `rate` as render, its echo `delay_s` later through the small
// room with noise 30 dB down as capture, frame by frame.
EstimatorRun EstimateOver(const std::vector<float>& speech, int rate, double delay_s) {
  const AecConfig config;
  TdeRenderBuffer buffer(config, rate);
  MatchedFilterDelayEstimator estimator(config, rate);
  const std::vector<float> capture =
      kivo_aec_test::Echo(speech, rate, delay_s, kivo_aec_test::SmallRoom(), 30.0, 7);
  const size_t frame = static_cast<size_t>(rate / 100);
  EstimatorRun run;
  for (size_t start = 0; start + frame <= speech.size(); start += frame) {
    buffer.Insert(kivocore::span<const float>(speech.data() + start, frame));
    buffer.PrepareCaptureProcessing();
    const DelayEstimate e = estimator.EstimateDelay(
        buffer.downsampled_render(), kivocore::span<const float>(capture.data() + start, frame));
    if (e.has_estimate) {
      run.last = e;
      ++run.answers;
    }
  }
  return run;
}

TEST(MatchedFilterDelayEstimator, LocksToTheEchoDelayOfSpeechAtEveryRate) {
  for (int rate : {16000, 44100, 48000}) {
    std::string why;
    const std::vector<float> speech = kivo_aec_test::Speech(rate, &why);
    if (speech.empty()) GTEST_SKIP() << why;
    for (double delay_s : {0.040, 0.120, 0.250}) {
      const EstimatorRun run = EstimateOver(speech, rate, delay_s);
      // Delays are in samples of the 16 kHz-equivalent stream; the lag
      // resolution is the decimation factor.
      const double expected = delay_s * 16000.0;
      ASSERT_TRUE(run.last.has_estimate) << rate << " Hz, " << delay_s << " s";
      EXPECT_NEAR(static_cast<double>(run.last.delay), expected, 4.0)
          << rate << " Hz, " << delay_s << " s";
      EXPECT_EQ(run.last.quality, DelayEstimate::kRefined) << rate << " Hz, " << delay_s << " s";
      EXPECT_GT(run.answers, 100) << rate << " Hz, " << delay_s << " s";
    }
  }
}

TEST(MatchedFilterDelayEstimator, FiftyOneEqualAnswersInARowRestartTheMatchedFilters) {
  const AecConfig config;
  TdeRenderBuffer buffer(config, 16000);
  MatchedFilterDelayEstimator estimator(config, 16000);
  // Silent render: never an estimate, so every answer equals the one before.
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 1000.f);
  const std::vector<float> silence(160, 0.f);
  std::vector<float> capture(160);
  std::vector<int> restarts;
  for (int call = 1; call <= 110; ++call) {
    for (float& v : capture) v = noise(rng);
    buffer.Insert(silence);
    buffer.PrepareCaptureProcessing();
    EXPECT_FALSE(estimator.EstimateDelay(buffer.downsampled_render(), capture).has_estimate);
    // Filter 1's lag is its alignment shift (360) after an update, 0 after
    // a restart.
    if (estimator.matched_filter().GetLagEstimates()[1].lag == 0) restarts.push_back(call);
  }
  EXPECT_EQ(restarts, (std::vector<int>{51, 102}));
}

}  // namespace
}  // namespace kivo
