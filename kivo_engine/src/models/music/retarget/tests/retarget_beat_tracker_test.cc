#include "kivo_engine/src/models/music/retarget/retarget_beat_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"

namespace kivo {
namespace {

constexpr int kRate = 44100;

MatrixFloat FromRows(const std::vector<std::vector<float>>& rows) {
  MatrixFloat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) m.At(r, c) = rows[r][c];
  return m;
}

MatrixFloat Filled(int rows, int cols, float value) {
  MatrixFloat m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.At(r, c) = value;
  return m;
}

void ExpectMatrix(const MatrixFloat& got, const std::vector<std::vector<float>>& want,
                  const std::string& what, float tolerance = 1e-5f) {
  ASSERT_EQ(got.NumRows(), static_cast<int64_t>(want.size())) << what;
  for (size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(got.NumCols(), static_cast<int64_t>(want[r].size())) << what;
    for (size_t c = 0; c < want[r].size(); ++c)
      EXPECT_NEAR(got.At(r, c), want[r][c], tolerance) << what << " (" << r << ", " << c << ")";
  }
}

// --- Beat similarity features on matrices small enough to work out by hand.

TEST(RetargetFeaturesTest, BeatSyncMedianPerSegment) {
  // Ten frames of two features.
  const MatrixFloat x = FromRows(
      {{5, 0}, {1, 10}, {4, 20}, {2, 30}, {8, 40}, {7, 50}, {3, 60}, {9, 70}, {6, 80}, {0, 90}});
  struct Case {
    const char* name;
    std::vector<int> beats;
    std::vector<std::vector<float>> want;
  };
  const Case cases[] = {
      // Segments [0, 3), [3, 7), [7, 10); an even count takes the mean of
      // the middle two.
      {"two beats", {3, 7}, {{4, 10}, {5, 45}, {6, 80}}},
      {"repeats and frame 0", {0, 3, 3, 7}, {{4, 10}, {5, 45}, {6, 80}}},
      {"no beats", {}, {{4.5f, 45}}},
      {"a beat past the last frame", {3, 12}, {{4, 10}, {6, 60}}},
  };
  for (const Case& c : cases)
    ExpectMatrix(RetargetBeatTracker::BeatSyncMedian(x, c.beats), c.want, c.name);
}

TEST(RetargetFeaturesTest, PairwiseDistances) {
  const MatrixFloat x = FromRows({{0, 0}, {3, 4}, {1, 1}, {0, 2}});
  // Pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
  ExpectMatrix(RetargetBeatTracker::PairwiseDistances(x, true, false),
               {{7}, {2}, {2}, {5}, {5}, {2}}, "absolute");
  const float r2 = std::sqrt(2.0f), r13 = std::sqrt(13.0f);
  ExpectMatrix(RetargetBeatTracker::PairwiseDistances(x, false, false),
               {{5}, {r2}, {2}, {r13}, {r13}, {r2}}, "euclidean");
  // Absolute distances 7 2 2 5 5 2: mean 23/6, mean square 111/6.
  const float sd = std::sqrt(111.0f / 6.0f - (23.0f / 6.0f) * (23.0f / 6.0f));
  ExpectMatrix(RetargetBeatTracker::PairwiseDistances(x, true, true),
               {{0, 7 / sd, 2 / sd, 2 / sd},
                {7 / sd, 0, 5 / sd, 5 / sd},
                {2 / sd, 5 / sd, 0, 2 / sd},
                {2 / sd, 5 / sd, 2 / sd, 0}},
               "normalised");
}

TEST(RetargetFeaturesTest, DistancesWithoutSpreadStayZero) {
  // One pair, or identical rows: the standard deviation is 0.
  for (const MatrixFloat& x : {FromRows({{0}, {1}}), FromRows({{1, 1}, {1, 1}, {1, 1}})}) {
    const MatrixFloat d = RetargetBeatTracker::PairwiseDistances(x, false, true);
    ASSERT_EQ(d.NumRows(), x.NumRows());
    for (int64_t r = 0; r < d.NumRows(); ++r)
      for (int64_t c = 0; c < d.NumCols(); ++c) EXPECT_EQ(d.At(r, c), 0.0f);
  }
}

TEST(RetargetFeaturesTest, ChromaSimilarity) {
  // Row 1 is row 0 doubled; row 2 has no energy.
  const MatrixFloat chroma = FromRows({{2, 1, 0}, {4, 2, 0}, {0, 0, 0}, {1, 3, 1}});
  // Peak-normalised rows 0 and 3: (1, .5, 0) and (1/3, 1, 1/3); squared
  // differences 29/36, over 12 classes.
  const float s = 1.0f - std::sqrt(29.0f / 36.0f / 12.0f);
  ExpectMatrix(RetargetBeatTracker::ChromaSimilarity(chroma),
               {{1, 1, 0, s}, {1, 1, 0, s}, {0, 0, 1, 0}, {s, s, 0, 1}}, "similarity");
}

// A symmetric similarity whose lag-2 line stands out.
const std::vector<std::vector<float>> kSimilarity = {
    {1, .1f, .9f, .1f}, {.1f, 1, .2f, .9f}, {.9f, .2f, 1, .2f}, {.1f, .9f, .2f, 1}};

TEST(RetargetFeaturesTest, TimeLagMatrix) {
  ExpectMatrix(RetargetBeatTracker::TimeLagMatrix(FromRows(kSimilarity)),
               {{1, 1, 1, 1}, {0, .1f, .2f, .2f}, {0, 0, .9f, .9f}, {0, 0, 0, .1f}}, "time lag");
}

// Gaussian smoothing of one row (standard deviation w, 4 w each side),
// the row mirrored at both ends as often as the taps reach.
std::vector<float> SmoothReference(const std::vector<double>& row, int w) {
  const int g = static_cast<int>(4.0 * w + 0.5), n = static_cast<int>(row.size());
  double total = 0.0;
  for (int k = -g; k <= g; ++k) total += std::exp(-0.5 * k * k / (w * w));
  std::vector<float> out(row.size());
  for (int c = 0; c < n; ++c) {
    double s = 0.0;
    for (int k = -g; k <= g; ++k) {
      int j = ((c + k) % (2 * n) + 2 * n) % (2 * n);
      if (j >= n) j = 2 * n - 1 - j;
      s += std::exp(-0.5 * k * k / (w * w)) / total * row[static_cast<size_t>(j)];
    }
    out[static_cast<size_t>(c)] = static_cast<float>(s);
  }
  return out;
}

TEST(RetargetFeaturesTest, EnhanceRepetitionsKeepsTheLineOfOneLag) {
  const MatrixFloat e = FromRows(kSimilarity);
  const MatrixFloat g = RetargetBeatTracker::TimeLagMatrix(e);
  // Window 2 by hand. Lag 2, time 2 (on the diagonal of E, so the means
  // along its rows count 0): means along time 0.45 | 0.9, along the lag
  // axis 0.55 | 0.45; the line beats its surroundings: 0.9 - 0. Time 3:
  // along time 0.9 | 0.45, lag axis 0.55 | 0.5, along row 1 of E
  // 0.55 | 0.45: 0.9 - 0.45. Lags 1 and 3 fall below their neighbourhood's
  // largest mean (-0.45 -0.4 -0.4 and -0.4): after smoothing they are
  // negative, hence 0.
  const std::vector<float> line = SmoothReference({0, 0, .9, .45}, 2);
  ExpectMatrix(RetargetBeatTracker::EnhanceRepetitions(g, e, 2, 1),
               {{0, 0, 0, 0}, {0, 0, 0, 0}, line, {0, 0, 0, 0}}, "minimum lag 1");
  ExpectMatrix(RetargetBeatTracker::EnhanceRepetitions(g, e, 2, 3),
               {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, "minimum lag 3");
}

TEST(RetargetFeaturesTest, LagProfileRunningMeans) {
  const MatrixFloat i = FromRows({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
  ExpectMatrix(RetargetBeatTracker::LagProfile(i),
               {{0, 1.5f, 2, 2.5f}, {0, 0, 6.5f, 7}, {0, 0, 0, 11.5f}, {0, 0, 0, 0}}, "profile");
}

// --- The steps of the loop search on hand-made inputs.

TEST(RetargetSearchStepsTest, PeaksAndBeatsPerBar) {
  const RetargetBeatTracker analysis(nullptr, RetargetAnalysisSettings());
  // A plateau is no peak, nor is a maximum below 0.01.
  EXPECT_EQ(analysis.PickLagPeaks({0, .02f, .01f, .05f, .05f, .03f, .009f, .0095f, 0}),
            std::vector<int>{1});
  struct Case {
    std::vector<int> lags;
    int beats_per_bar;
  };
  for (const Case& c : {Case{{}, 4}, Case{{12}, 4}, Case{{12, 24}, 3}, Case{{6, 9, 8}, 3},
                        Case{{8, 16}, 4}, Case{{5, 7}, 4}, Case{{12, 24, 16, 32}, 4}}) {
    EXPECT_EQ(RetargetBeatTracker::EstimateBeatsPerBar(c.lags), c.beats_per_bar)
        << ::testing::PrintToString(c.lags);
  }
}

TEST(RetargetSearchStepsTest, CandidatesPassTheThresholdsAndGetTheirBoosts) {
  const int m = 12;
  RetargetContext c;
  for (int k = 0; k < m; ++k) c.beat_times.push_back(0.5f * k);
  c.downbeat_times = {0.0f, 2.0f, 4.0f};
  c.bar_length = 1;
  c.segment_loudness = MatrixFloat(m, 1);  // all alike
  c.loudness_threshold = 1.0f;
  c.timbre_distance = Filled(m, m, 0.5f);
  for (const auto& at : {std::pair<int, int>{6, 2}, {7, 3}, {5, 2}})
    c.timbre_distance.At(at.first, at.second) = 0.0f;
  c.timbre_threshold_40 = 1.0f;
  c.timbre_threshold_30 = 0.2f;
  c.lag_strength = MatrixFloat(m, m);
  c.lag_threshold = 0.1f;
  const float strength[] = {0.8f, 0.5f, 0.5f, 0.05f};  // lag 4, times 4 .. 7
  for (int t = 4; t < 8; ++t) c.lag_strength.At(4, t) = strength[t - 4];
  c.all_loops = {RetargetLoop{}};  // emptied first

  const RetargetBeatTracker::Candidates found = RetargetBeatTracker::FindLoopCandidates({4}, &c);
  // Start 0 is a down-beat of a four-bar lag: 0.8 x 1.5, capped at 0.99.
  // Start 2 repeats its timbre closely: 0.5 x 1.25. Time 7 is below the
  // lag threshold.
  struct Want {
    int time, start;
    float conf;
  };
  const Want want[] = {{4, 0, 0.99f}, {5, 1, 0.5f}, {6, 2, 0.625f}};
  ASSERT_EQ(c.all_loops.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const RetargetLoop& loop = c.all_loops[k];
    EXPECT_EQ(loop.time, want[k].time);
    EXPECT_EQ(loop.lag, 4);
    EXPECT_EQ(loop.start, want[k].start);
    EXPECT_FLOAT_EQ(loop.conf, want[k].conf);
    EXPECT_FLOAT_EQ(loop.loop_in_sec, 2.0f);
  }
  EXPECT_EQ(found.by_lag.at(4).size(), 3u);
  EXPECT_EQ(found.by_time.size(), 3u);
}

RetargetLoop Loop(int time, int lag, int start, float conf) {
  return RetargetLoop{time, lag, 0.5f * lag, start, conf};
}

TEST(RetargetSearchStepsTest, SelectionGroupsMarksAndFallsBackToFewerBars) {
  const RetargetLoop a = Loop(20, 16, 7, .5f), b = Loop(20, 12, 8, .3f), c = Loop(24, 16, 8, .7f),
                     d = Loop(30, 8, 22, .2f), e = Loop(30, 16, 14, .6f);
  RetargetBeatTracker::Candidates candidates;
  candidates.by_time = {{20, {a, b}}, {24, {c}}, {30, {d, e}}};
  candidates.by_lag = {{8, {d}}, {12, {b}}, {16, {a, c, e}}};
  RetargetContext context;
  bool fewer = true;
  // Bars of 4: only lag 16 is four bars long; c (start 8) drops a
  // (start 7) as too close.
  std::vector<RetargetLoop> got = RetargetBeatTracker::SelectLoops(candidates, 4, &context, &fewer);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].time, 24);
  EXPECT_EQ(got[1].time, 30);
  EXPECT_FALSE(fewer);
  // Larger groups first, then the smaller lag of the first loop.
  ASSERT_EQ(context.loop_groups.size(), 3u);
  EXPECT_EQ(context.loop_groups[0][0].time, 30);
  EXPECT_EQ(context.loop_groups[1][0].time, 20);
  EXPECT_EQ(context.loop_groups[2][0].time, 24);

  // Bars of 3: lag 12 is four bars.
  got = RetargetBeatTracker::SelectLoops(candidates, 3, &context, &fewer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lag, 12);
  EXPECT_FALSE(fewer);

  // Only a two-bar lag: chosen, with fewer bars; none at all: nothing.
  candidates.by_lag = {{8, {d}}};
  got = RetargetBeatTracker::SelectLoops(candidates, 4, &context, &fewer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lag, 8);
  EXPECT_TRUE(fewer);
  candidates.by_lag = {{6, {d}}};
  EXPECT_TRUE(RetargetBeatTracker::SelectLoops(candidates, 4, &context, &fewer).empty());
  EXPECT_FALSE(fewer);
}

// --- The loop search with a scripted beat tracker.

// Answers every Forward with the given (time, position) pairs.
class ScriptedBeatTracker : public BasicModel {
 public:
  explicit ScriptedBeatTracker(std::vector<float> pairs) : pairs_(std::move(pairs)) {}
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext*) override {
    ++calls;
    samples_seen = inputs.empty() ? 0 : inputs[0].ElementCount();
    if (pairs_.empty()) return 0;
    outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(pairs_.size())}), 0,
                          pairs_.data());
    return 0;
  }
  int calls = 0;
  int64_t samples_seen = 0;

 private:
  std::vector<float> pairs_;
};

// Beats at 120 BPM in 4/4 from time 0 up to `until` seconds.
std::vector<float> BeatsAt120(double until) {
  std::vector<float> pairs;
  for (int k = 0; 0.5 * k <= until; ++k) {
    pairs.push_back(static_cast<float>(0.5 * k));
    pairs.push_back(static_cast<float>(k % 4 + 1));
  }
  return pairs;
}

// espeak-ng speech of `text` at 44.1 kHz; empty when a tool is missing.
std::vector<float> Speech44k(const std::string& text, const std::string& name) {
  if (!kivo_test::EspeakAvailable() || !kivo_test::SoxAvailable()) return {};
  const kivo_test::SpokenWav spoken = kivo_test::Speak(text, name + ".wav");
  if (spoken.status != 0) return {};
  const std::string wav = kivo_test::ScratchFile(name + "44k.wav");
  const std::string command =
      "sox -D '" + spoken.path + "' -r 44100 -c 1 -b 16 '" + wav + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const kivo_test::WavSamples speech = kivo_test::ReadPcm16Wav(wav);
  return speech.readable && speech.rate == kRate ? speech.samples : std::vector<float>();
}

const char* const kPhraseText =
    "Seven quiet rivers wander past the old mill. A yellow kite climbs over the hill, "
    "then drops behind the barn. Nobody remembers who planted the crooked pear tree "
    "beside the gate, but every autumn its fruit feeds the foxes and the crows.";

// An eight-bar phrase at 120 BPM (16 s): speech excerpts with a noise burst
// on every down-beat, played `times` times.
std::vector<float> RepeatedPhrase(const std::vector<float>& speech,
                                  const std::vector<float>& bursts, int times = 4) {
  const size_t phrase = 16 * kRate;
  std::vector<float> one(phrase, 0.0f);
  for (size_t i = 0; i < phrase && i < speech.size(); ++i) one[i] = 0.8f * speech[i];
  for (size_t bar = 0; bar < 8; ++bar)
    for (size_t i = 0; i < 2048 && i < bursts.size(); ++i)
      one[bar * 2 * kRate + i] += 0.5f * bursts[i];
  std::vector<float> track;
  for (int r = 0; r < times; ++r) track.insert(track.end(), one.begin(), one.end());
  return track;
}

class RetargetAnalyseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bursts_ = kivo_test::NoiseBursts44k(1, &why);
    phrase_speech_ = Speech44k(kPhraseText, "phrase");
    if (bursts_.empty() || phrase_speech_.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  }

  static RetargetAnalysisSettings Seeded(uint32_t seed) {
    RetargetAnalysisSettings s;
    s.seed = seed;
    return s;
  }

  std::vector<float> bursts_;
  std::vector<float> phrase_speech_;
};

TEST_F(RetargetAnalyseTest, FindsTheRepeatedPhrase) {
  const std::vector<float> track = RepeatedPhrase(phrase_speech_, bursts_);
  const float duration = static_cast<float>(track.size()) / kRate;
  // The tracker also reports beats for 5 s after the end of the audio.
  auto tracker = std::make_shared<ScriptedBeatTracker>(BeatsAt120(duration + 5.0));
  RetargetBeatTracker analysis(tracker, Seeded(1));
  RetargetContext context;
  const RetargetAnalysis result = analysis.Analyse(track, &context, 5);

  EXPECT_EQ(tracker->calls, 1);
  EXPECT_EQ(tracker->samples_seen, static_cast<int64_t>(track.size()));
  EXPECT_FALSE(result.synthetic_beats);
  EXPECT_FALSE(result.fallback_loop);
  EXPECT_FALSE(result.fewer_bars);
  ASSERT_FALSE(context.beat_times.empty());
  EXPECT_LE(context.beat_times.back(), duration);
  // 0, 0.5, .. 64 s: the beat at the very end is still inside.
  EXPECT_EQ(context.beat_times.size(), 129u);
  EXPECT_EQ(context.downbeat_times.size(), 33u);
  EXPECT_FLOAT_EQ(context.beat_period, 0.5f);
  EXPECT_EQ(context.bar_length, 4);
  EXPECT_EQ(context.analysis_sample_rate, kRate);

  ASSERT_FALSE(result.loops.empty());
  const RetargetLoop& best = result.loops[0];
  // The phrase: 32 beats, 16 s, within one beat.
  EXPECT_NEAR(best.lag, 32, 1);
  EXPECT_NEAR(best.loop_in_sec, 16.0f, 0.5f);
  EXPECT_EQ(best.time - best.start, best.lag);
  // It starts within a beat of one of the phrase's bar lines.
  const int into_bar = best.start % 4;
  EXPECT_TRUE(into_bar <= 1 || into_bar == 3) << best.start;
  for (size_t k = 1; k < result.loops.size(); ++k)
    EXPECT_GE(result.loops[k - 1].conf, result.loops[k].conf);
  EXPECT_FALSE(context.loop_groups.empty());
  EXPECT_GE(context.all_loops.size(), result.loops.size());
}

// A harmonic tone gliding up eleven semitones over 64 s: its harmony never
// comes back, so no lag repeats.
std::vector<float> Glide() {
  const int n = 64 * kRate;
  std::vector<float> x(static_cast<size_t>(n));
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    phase += 2.0 * M_PI * 110.0 * std::pow(2.0, 11.0 / 12.0 * i / n) / kRate;
    x[static_cast<size_t>(i)] = static_cast<float>(
        0.3 * std::sin(phase) + 0.2 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase));
  }
  return x;
}

TEST(RetargetAnalyseEdgeTest, NoRepetitionGivesTheFallbackLoop) {
  const std::vector<float> glide = Glide();
  auto tracker = std::make_shared<ScriptedBeatTracker>(BeatsAt120(64.0));
  RetargetAnalysisSettings settings;
  settings.seed = 1;
  RetargetBeatTracker analysis(tracker, settings);
  RetargetContext context;
  const RetargetAnalysis result = analysis.Analyse(glide, &context, 3);
  EXPECT_TRUE(result.fallback_loop);
  // The later attempts ran on synthetic grids, and found nothing either.
  EXPECT_TRUE(result.synthetic_beats);
  EXPECT_TRUE(context.all_loops.empty());
  EXPECT_TRUE(context.loop_groups.empty());
  ASSERT_EQ(result.loops.size(), 1u);
  const RetargetLoop& loop = result.loops[0];
  EXPECT_EQ(loop.time, 2);
  EXPECT_EQ(loop.lag, 2);
  EXPECT_EQ(loop.loop_in_sec, static_cast<float>(glide.size()));
  EXPECT_EQ(loop.start, 0);
  EXPECT_EQ(loop.conf, 0.00000001f);
}

// Every selected loop passed the tests of the analysis that chose it.
void ExpectWithinThresholds(const RetargetAnalysis& result, const RetargetContext& c) {
  for (const RetargetLoop& loop : result.loops) {
    EXPECT_GT(c.lag_strength.At(loop.lag, loop.time), c.lag_threshold);
    EXPECT_LT(RetargetBeatTracker::LoudnessMismatch(c.segment_loudness, loop.start, loop.lag),
              c.loudness_threshold);
    EXPECT_LT(c.timbre_distance.At(loop.time, loop.start), c.timbre_threshold_40);
    EXPECT_EQ(loop.lag % c.bar_length, 0);
  }
}

TEST_F(RetargetAnalyseTest, SyntheticGridsFollowTheSeed) {
  const std::vector<float> track = RepeatedPhrase(phrase_speech_, bursts_, 2);
  // A tracker that answers nothing: every attempt runs on a synthetic grid.
  auto tracker = std::make_shared<ScriptedBeatTracker>(std::vector<float>());
  struct Run {
    RetargetAnalysis result;
    RetargetContext context;
  };
  auto run = [&](uint32_t seed) {
    auto out = std::make_unique<Run>();
    RetargetBeatTracker analysis(tracker, Seeded(seed));
    out->result = analysis.Analyse(track, &out->context, 5);
    return out;
  };
  const auto a = run(7), again = run(7), b = run(8);
  for (const Run* r : {a.get(), b.get()}) {
    EXPECT_TRUE(r->result.synthetic_beats);
    ASSERT_FALSE(r->result.fallback_loop);
    ASSERT_GE(r->context.beat_times.size(), 2u);
    EXPECT_NEAR(r->context.beat_times[1] - r->context.beat_times[0], 0.25f, 1e-5f);
    EXPECT_LT(r->context.beat_times[0], 1.0f);
    ExpectWithinThresholds(r->result, r->context);
  }
  EXPECT_EQ(a->context.beat_times, again->context.beat_times);
  ASSERT_EQ(a->result.loops.size(), again->result.loops.size());
  for (size_t k = 0; k < a->result.loops.size(); ++k) {
    const RetargetLoop &x = a->result.loops[k], &y = again->result.loops[k];
    EXPECT_EQ(x.time, y.time);
    EXPECT_EQ(x.lag, y.lag);
    EXPECT_EQ(x.loop_in_sec, y.loop_in_sec);
    EXPECT_EQ(x.start, y.start);
    EXPECT_EQ(x.conf, y.conf);
  }
}

TEST(RetargetAnalyseEdgeTest, TooShortOrUnusableAudioFindsNothing) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::shared_ptr<BasicModel> tracker;
  };
  std::vector<float> with_nan(3 * kRate, 0.1f);
  with_nan[1000] = NAN;
  with_nan[2000] = INFINITY;
  const Case cases[] = {
      // Shorter than any synthetic grid's second beat.
      {"0.2 s, no tracker", std::vector<float>(kRate / 5, 0.1f), nullptr},
      {"empty", {}, std::make_shared<ScriptedBeatTracker>(BeatsAt120(4))},
  };
  for (const Case& c : cases) {
    RetargetBeatTracker analysis(c.tracker, RetargetAnalysisSettings());
    RetargetContext context;
    const RetargetAnalysis result = analysis.Analyse(c.samples, &context, 3);
    EXPECT_TRUE(result.loops.empty()) << c.name;
    EXPECT_FALSE(result.fallback_loop) << c.name;
    EXPECT_TRUE(result.synthetic_beats) << c.name;
  }
  // Samples that are not finite count as silence: the analysis still ends
  // in a loop (found or the fallback) with finite thresholds.
  RetargetBeatTracker analysis(std::make_shared<ScriptedBeatTracker>(BeatsAt120(3)),
                               RetargetAnalysisSettings());
  RetargetContext context;
  const RetargetAnalysis result = analysis.Analyse(with_nan, &context, 2);
  EXPECT_FALSE(result.loops.empty());
  for (float t : {context.lag_threshold, context.timbre_threshold_40, context.timbre_threshold_30,
                  context.loudness_threshold})
    EXPECT_TRUE(std::isfinite(t));
}

}  // namespace
}  // namespace kivo
