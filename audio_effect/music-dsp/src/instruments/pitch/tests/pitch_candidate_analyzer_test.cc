// Candidate analysis of single frames: where the normalised difference has
// its troughs, what probabilities they get, and what silence gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "music_dsp/instruments/pitch/pitch_candidate_analyzer.h"
#include "music_dsp/instruments/pitch/pitch_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {
namespace {

std::vector<float> Tone(double hz, double rate, size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] =
        static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return x;
}

struct Candidates {
  std::vector<float> lags;
  std::vector<float> probabilities;
  Candidates() {
    lags.reserve(100);
    probabilities.reserve(100);
  }
};

TEST(PitchCandidateAnalyzerTest, APureToneHasItsDeepestTroughAtItsPeriod) {
  constexpr double kRate = 22050.0;
  PitchCandidateAnalyzer analyzer(2048, 100);
  for (double hz : {100.0, 196.0, 440.0, 700.0}) {
    const double period = kRate / hz;
    Candidates found;
    analyzer.detectPitchCandidates(Tone(hz, kRate, 2048), found.lags, found.probabilities);
    ASSERT_FALSE(found.lags.empty()) << hz;
    ASSERT_EQ(found.lags.size(), found.probabilities.size());
    // The kept trough at the smallest lag is the last; it takes nearly all
    // the probability, its multiples almost none.
    EXPECT_NEAR(found.lags.back(), period, 0.05) << hz;
    EXPECT_GT(found.probabilities.back(), 0.95f) << hz;
    // Its value is as deep as any of the whole function (the multiples of
    // the period come as close to 0).
    const auto& values = analyzer.troughValues();
    const auto cmndf = analyzer.cmndf();
    const float deepest =
        *std::min_element(cmndf.begin() + PitchCandidateAnalyzer::kMinLag, cmndf.begin() + 1024);
    EXPECT_LT(values.back(), 0.01f) << hz;
    EXPECT_LT(values.back() - deepest, 0.01f) << hz;
    // Values rise and lags fall along the list.
    for (size_t k = 1; k < values.size(); ++k) {
      EXPECT_GT(values[k], values[k - 1]);
      EXPECT_LT(analyzer.troughLags()[k], analyzer.troughLags()[k - 1]);
    }
    float total = 0.0f;
    for (float p : found.probabilities) total += p;
    EXPECT_NEAR(total, 1.0f - betaCdf(values.front(), 10), 1e-5f);
  }
}

TEST(PitchCandidateAnalyzerTest, ATonesTroughLiesAtItsPeriodToATenthOfACent) {
  // The normalisation leans the normalised parabola most at short periods
  // (it put these troughs up to 0.7 cent sharp). The frame sizes are those of 44.1 and
  // 48 kHz after decimation (1024) and of 16 kHz (2048).
  const struct {
    double rate;
    int frame;
    double hz;
  } cases[] = {{22050.0, 1024, 700.0}, {22050.0, 1024, 640.0}, {24000.0, 1024, 760.0},
               {22050.0, 1024, 330.0}, {22050.0, 1024, 110.0}, {16000.0, 2048, 520.0},
               {16000.0, 2048, 455.0}, {16000.0, 2048, 165.0}};
  for (const auto& c : cases) {
    PitchCandidateAnalyzer analyzer(c.frame, 100);
    Candidates found;
    analyzer.detectPitchCandidates(Tone(c.hz, c.rate, static_cast<size_t>(c.frame)), found.lags,
                                   found.probabilities);
    ASSERT_FALSE(found.lags.empty()) << c.hz;
    const double cents = 1200.0 * std::log2(c.rate / c.hz / found.lags.back());
    EXPECT_LT(std::fabs(cents), 0.1) << c.hz << " Hz at " << c.rate << ": " << cents << " cents";
  }
}

TEST(PitchCandidateAnalyzerTest, SilenceAndBadSamplesGiveNoCandidates) {
  PitchCandidateAnalyzer analyzer(1024, 100);
  std::vector<float> frame(1024, 0.0f);
  std::vector<float> bad = Tone(300.0, 22050.0, 1024);
  bad[100] = NAN;
  std::vector<float> huge = Tone(300.0, 22050.0, 1024);
  huge[7] = INFINITY;
  for (const std::vector<float>* x : {&frame, &bad, &huge}) {
    Candidates found;
    analyzer.detectPitchCandidates(*x, found.lags, found.probabilities);
    EXPECT_TRUE(found.lags.empty());
    EXPECT_TRUE(found.probabilities.empty());
  }
  // The next good frame is analysed as if nothing had happened.
  Candidates found;
  analyzer.detectPitchCandidates(Tone(300.0, 22050.0, 1024), found.lags, found.probabilities);
  ASSERT_FALSE(found.lags.empty());
  EXPECT_NEAR(found.lags.back(), 22050.0 / 300.0, 0.05);
}

TEST(PitchCandidateAnalyzerTest, AppendsOnlyWithinTheReservedRoom) {
  PitchCandidateAnalyzer analyzer(2048, 100);
  std::vector<float> lags;
  std::vector<float> probabilities;
  lags.reserve(1);
  probabilities.reserve(100);
  // A sum of two tones leaves several troughs.
  std::vector<float> x = Tone(150.0, 22050.0, 2048);
  const std::vector<float> y = Tone(233.0, 22050.0, 2048);
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
  analyzer.detectPitchCandidates(x, lags, probabilities);
  EXPECT_GT(probabilities.size(), 1u);
  EXPECT_EQ(lags.size(), lags.capacity());
  EXPECT_THROW(PitchCandidateAnalyzer(1, 100), std::invalid_argument);
}

}  // namespace
}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
