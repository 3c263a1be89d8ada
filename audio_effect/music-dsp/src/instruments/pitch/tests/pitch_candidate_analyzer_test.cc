// Candidate analysis of single frames: where the normalised difference has
// its troughs, what probabilities they get, and what silence gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

TEST(PitchCandidateAnalyzerTest, ALowerSearchFindsAShortPeriod) {
  // 1100 Hz at 22050 Hz: a period of 20 lags, below the default search,
  // which finds only its multiples; searched from 18 the deepest trough
  // lies at the period.
  constexpr double kRate = 22050.0;
  const int kFrame = 1105, kWindow = 551;
  const std::vector<float> x = Tone(1100.0, kRate, kFrame);
  PitchCandidateAnalyzer standard(kFrame, 100, kWindow);
  PitchCandidateAnalyzer lower(kFrame, 100, kWindow, 18);
  EXPECT_EQ(standard.minLag(), PitchCandidateAnalyzer::kMinLag);
  EXPECT_EQ(lower.minLag(), 18);
  Candidates multiples, found;
  standard.detectPitchCandidates(x, multiples.lags, multiples.probabilities);
  lower.detectPitchCandidates(x, found.lags, found.probabilities);
  ASSERT_FALSE(multiples.lags.empty());
  ASSERT_FALSE(found.lags.empty());
  EXPECT_NEAR(multiples.lags.back(), 2.0 * kRate / 1100.0, 0.1);
  const double cents = 1200.0 * std::log2(kRate / 1100.0 / found.lags.back());
  EXPECT_LT(std::fabs(cents), 1.0) << cents;
  for (int minLag : {1, 0, -5}) {
    EXPECT_THROW(PitchCandidateAnalyzer(kFrame, 100, kWindow, minLag), std::invalid_argument)
        << minLag;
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

// The windowed form against its definition, summed directly in double:
// d[tau] = sum over j < w of (x[j] - x[j + tau])^2, normalised by the
// running mean of d[1 .. tau].
TEST(PitchCandidateAnalyzerTest, TheWindowedFormSumsItsWindow) {
  constexpr int kFrame = 907;
  constexpr int kWindow = 353;
  // A tone with a little noise from a fixed generator.
  std::vector<float> x = Tone(180.0, 22050.0, kFrame, 0.4);
  uint32_t state = 12345;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v += 0.05f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
  }
  PitchCandidateAnalyzer analyzer(kFrame, 100, kWindow);
  EXPECT_EQ(analyzer.lagCount(), kFrame - kWindow);
  Candidates found;
  analyzer.detectPitchCandidates(x, found.lags, found.probabilities);
  double running = 0.0;
  for (int tau = 1; tau < kFrame - kWindow; ++tau) {
    double d = 0.0;
    for (int j = 0; j < kWindow; ++j)
      d += (double{x[j]} - x[j + tau]) * (double{x[j]} - x[j + tau]);
    running += d;
    ASSERT_NEAR(analyzer.cmndf()[tau], d * tau / running, 2e-4) << tau;
  }
  EXPECT_EQ(analyzer.cmndf()[kFrame - kWindow], 0.0f);
  // Among the troughs (the noise leaves some at small lags) lies the period.
  EXPECT_TRUE(std::any_of(found.lags.begin(), found.lags.end(),
                          [](float lag) { return std::fabs(lag - 22050.0f / 180.0f) < 0.1f; }));

  EXPECT_NO_THROW(PitchCandidateAnalyzer(64, 100, 0));
  for (int window : {-1, 61, 64, 1000}) {
    EXPECT_THROW(PitchCandidateAnalyzer(64, 100, window), std::invalid_argument) << window;
  }
}

// What the windowed form is for: a voice gliding by 2.6 semitones within a
// 46 ms frame (20 harmonics) leaves the whole-frame form a shallower trough
// than the windowed form, each at the period it covers.
TEST(PitchCandidateAnalyzerTest, AGlideKeepsADeepTroughInTheWindowedForm) {
  constexpr double kRate = 22050.0;
  constexpr int kFrame = 1024;
  std::vector<float> x(kFrame);
  double phase = 0.0;
  for (int i = 0; i < kFrame; ++i) {
    double sum = 0.0;
    for (int k = 1; k <= 20; ++k) sum += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.3 * sum);
    phase += 2.0 * M_PI * 100.0 * std::pow(2.0, 2.6 / 12.0 * i / kFrame) / kRate;
  }
  const auto deepest = [&](PitchCandidateAnalyzer& analyzer) {
    Candidates found;
    analyzer.detectPitchCandidates(x, found.lags, found.probabilities);
    float value = 1.0f;
    for (size_t k = 0; k < found.lags.size(); ++k) {
      const double hz = kRate / found.lags[k];
      if (hz > 95.0 && hz < 120.0) value = std::min(value, analyzer.troughValues()[k]);
    }
    return value;
  };
  PitchCandidateAnalyzer whole(kFrame, 100);
  PitchCandidateAnalyzer windowed(kFrame, 100, 353);
  const float shallow = deepest(whole);
  const float deep = deepest(windowed);
  EXPECT_LT(deep, 0.1f);
  EXPECT_GT(shallow, 2.0f * deep);
}

}  // namespace
}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
