#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/bar_state_space.h"
#include "kivo_engine/src/audio/tests/beat_activations.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// The settings the engine and the beat-tracking model use.
DownBeatTrackingDbn MakeDbn(std::vector<int32_t> bars, bool correct = true) {
  return DownBeatTrackingDbn(std::move(bars), 100.0f, 55.0f, 215.0f, 60, 100, 16, 0.05f, correct);
}

// Activations of a steady meter: a peak of 0.9 every `period` frames starting
// at `offset` (0.3 on the frames beside it), in the down-beat column on every
// `beats`-th beat, a floor of 0.01 elsewhere.
std::vector<float> Meter(size_t frames, size_t period, size_t offset, int beats) {
  std::vector<float> o(2 * frames, 0.01f);
  for (size_t k = 0, f = offset; f < frames; ++k, f += period) {
    const size_t column = k % static_cast<size_t>(beats) == 0 ? 1 : 0;
    o[2 * f + column] = 0.9f;
    if (f > 0) o[2 * (f - 1) + column] = 0.3f;
    if (f + 1 < frames) o[2 * (f + 1) + column] = 0.3f;
  }
  return o;
}

void ExpectFollowsMeter(const std::vector<float>& beats, size_t period, size_t offset, int bar,
                        size_t true_beats) {
  ASSERT_EQ(beats.size() % 2, 0u);
  EXPECT_GE(beats.size() / 2, true_beats - 1);
  EXPECT_LE(beats.size() / 2, true_beats);
  for (size_t i = 0; i < beats.size(); i += 2) {
    const double frame = beats[i] * 100.0;
    const auto k = static_cast<long>(std::lround((frame - offset) / period));
    EXPECT_LE(std::fabs(frame - (offset + k * period)), 1.0 + 1e-3) << "beat at " << beats[i];
    EXPECT_EQ(beats[i + 1], float(k % bar + 1)) << "beat at " << beats[i];
  }
}

TEST(DownBeatTrackingDbnTest, ModelsAndMinimumBeatDistance) {
  const DownBeatTrackingDbn dbn = MakeDbn({4, 3});
  ASSERT_EQ(dbn.num_models(), 2u);
  EXPECT_EQ(dbn.GetNumStates(0), 14876u);
  EXPECT_EQ(dbn.GetNumStates(1), 11157u);
  EXPECT_EQ(dbn.min_beat_distance(), 27u);
}

TEST(DownBeatTrackingDbnTest, UnusableSettingsAreRefusedAtConstruction) {
  struct Case {
    std::vector<int32_t> bars;
    float fps, min_bpm, max_bpm;
    int32_t num_tempi, observation_lambda;
  };
  const Case cases[] = {
      {{4, 0}, 100, 55, 215, 60, 16},   // a bar of no beats
      {{-3}, 100, 55, 215, 60, 16},
      {{4}, 0, 55, 215, 60, 16},        // no frame rate
      {{4}, 100, 215, 55, 60, 16},      // tempo range upside down
      {{4}, 100, 0, 215, 60, 16},
      {{4}, 100, 55, 215, 60, 1},       // no room for the no-beat density
      {{4}, 100, 0.01f, 215, 0, 16},    // millions of states
      {{4}, 2000, 55, 215, 60, 16},     // a bar of more than 65536 states
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " " << c.min_bpm << " " << c.max_bpm);
    kivo_test::LogCapture capture;
    DownBeatTrackingDbn dbn(c.bars, c.fps, c.min_bpm, c.max_bpm, c.num_tempi, 100,
                            c.observation_lambda, 0.05f, true);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].body.rfind("Down-beat tracker settings refused: ", 0), 0u) << records[0].body;
    EXPECT_FALSE(dbn.usable());
    const std::vector<float> obs = Meter(200, 50, 20, 4);
    std::vector<float> beats;
    EXPECT_EQ(dbn.Decode(obs, 0, &beats), DbnStatus::kNoPath);
    EXPECT_EQ(dbn.Process(obs), 0);
  }
}

TEST(DownBeatTrackingDbnTest, NothingToDecodeIsLoggedAndEmpty) {
  struct Case {
    std::vector<float> observations;
    bool correct;
    const char* level;
    const char* body;
  };
  const Case cases[] = {
      {{}, true, "INFO", "There are no observations.\n"},
      {std::vector<float>(400, 0.04f), true, "INFO",
       "There are no observations larger than threshold 0.05.\n"},
      {Meter(300, 50, 20, 4), false, "ERROR",
       "correct=false not implemented since it's inferior to correct=true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    DownBeatTrackingDbn dbn = MakeDbn({4}, c.correct);
    kivo_test::LogCapture capture;
    EXPECT_TRUE(dbn.Decode(c.observations, 0).empty());
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].body, c.body);
  }
}

TEST(DownBeatTrackingDbnTest, BeatsFromPathPeaksAndTimes) {
  // Two beats per bar of four states: states 0-1 read the down-beat column,
  // 4-5 the beat column, the rest none.
  const std::vector<uint32_t> pointers = {2, 2, 0, 0, 1, 1, 0, 0};
  const std::vector<uint32_t> states = {2, 3, 0, 1, 2, 3, 4, 5, 6, 7};
  // Frame 2 (the first of its region) holds the region's highest value: the
  // region peak skips it and takes frame 3.
  std::vector<float> obs(20, 0.0f);
  obs[2 * 2 + 1] = 0.9f;
  obs[2 * 3 + 1] = 0.1f;
  obs[2 * 6] = 0.2f;
  obs[2 * 7] = 0.6f;
  const std::vector<float> beats = BeatsFromPath(obs, states, pointers, 4, 12, 100.0f);
  ASSERT_EQ(beats.size(), 4u);
  EXPECT_FLOAT_EQ(beats[0], 0.15f);  // first frame 12 + peak 3
  EXPECT_EQ(beats[1], 1.0f);
  EXPECT_FLOAT_EQ(beats[2], 0.19f);
  EXPECT_EQ(beats[3], 2.0f);

  // A region open at both ends of the path, one frame each: its only frame.
  const std::vector<float> edge = BeatsFromPath(std::vector<float>(6, 0.5f), std::vector<uint32_t>{4, 2, 0},
                                                pointers, 4, 0, 100.0f);
  EXPECT_EQ(edge, (std::vector<float>{0.0f, 2.0f, 0.02f, 1.0f}));
}

TEST(DownBeatTrackingDbnTest, DecodeFollowsTheMeter) {
  // 120 BPM: a beat every 50 frames, 12 s.
  struct Case { int bar; int32_t chosen; };
  for (const Case c : {Case{4, 1}, Case{3, 0}}) {
    SCOPED_TRACE(c.bar);
    DownBeatTrackingDbn dbn = MakeDbn({3, 4});
    const std::vector<float> beats = dbn.Decode(Meter(1200, 50, 20, c.bar), 0);
    EXPECT_EQ(dbn.chosen_model(), c.chosen);
    ExpectFollowsMeter(beats, 50, 20, c.bar, 24);
  }
}

TEST(DownBeatTrackingDbnTest, NonFiniteActivationsGiveBeatsInRangeOrNone) {
  std::vector<float> obs = Meter(600, 50, 20, 4);
  obs[2 * 100] = std::numeric_limits<float>::quiet_NaN();
  obs[2 * 300 + 1] = std::numeric_limits<float>::infinity();
  obs[2 * 400] = 1e30f;
  obs[2 * 500] = -1e30f;
  DownBeatTrackingDbn dbn = MakeDbn({3, 4});
  const std::vector<float> beats = dbn.Decode(obs, 0);
  for (size_t i = 0; i < beats.size(); i += 2) {
    EXPECT_TRUE(beats[i] >= 0.0f && beats[i] < 6.0f) << beats[i];
    EXPECT_TRUE(beats[i + 1] >= 1.0f && beats[i + 1] <= 4.0f) << beats[i + 1];
  }
  for (size_t f = 0; f + 2 <= 600; f += 2) {
    const int32_t beat = dbn.Process(kivocore::span<const float>(obs.data() + 2 * f, 4));
    EXPECT_TRUE(beat >= 0 && beat <= 4) << beat;
  }
}

TEST(DownBeatTrackingDbnTest, EqualLogProbabilitiesTieDifferently) {
  // Equal beat and down-beat activations: every bar length scores the same.
  std::vector<float> obs(2 * 400, 0.01f);
  for (size_t f = 10; f < 400; f += 50) obs[2 * f] = obs[2 * f + 1] = 0.45f;
  DownBeatTrackingDbn dbn = MakeDbn({3, 4});
  EXPECT_FALSE(dbn.Decode(obs, 0).empty());
  EXPECT_EQ(dbn.chosen_model(), 0);  // Decode: the first of equal maxima
  dbn.Process(obs);
  EXPECT_EQ(dbn.chosen_model(), 1);  // Process: the last
}

TEST(DownBeatTrackingDbnTest, ProcessKeepsTheMinimumBeatDistance) {
  DownBeatTrackingDbn dbn = MakeDbn({4});
  // Peaks every 12 frames: far faster than 215 BPM.
  const std::vector<float> obs = Meter(800, 12, 5, 4);
  std::vector<size_t> reports;
  for (size_t f = 0; f + 2 <= 800; f += 2) {
    if (dbn.Process(kivocore::span<const float>(obs.data() + 2 * f, 4)) != 0) reports.push_back(f);
  }
  ASSERT_GE(reports.size(), 5u);
  // Blocks after the first allocate nothing.
  {
    kivo_test::AllocationCounter counter;
    for (size_t f = 0; f + 2 <= 800; f += 2) dbn.Process(kivocore::span<const float>(obs.data() + 2 * f, 4));
    EXPECT_EQ(counter.stop(), 0u);
  }
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i] - reports[i - 1], dbn.min_beat_distance()) << "report " << i;
  }
}

TEST(DownBeatTrackingDbnTest, BackPointerMemoryFailureAnswersAStatus) {
  // The 253 frames left after trimming hold 91,080 bytes of back-pointers
  // with 3 beats (180 choosing states), 121,440 with 4 (240).
  struct Case {
    size_t limit;
    uint32_t chunk;
    DbnStatus status;
    size_t lines;
  };
  const Case cases[] = {
      {90000, 0, DbnStatus::kOutOfMemory, 2},
      // Only the 4-beat decoder fails: no result rather than the 3-beat one.
      {110000, 0, DbnStatus::kOutOfMemory, 1},
      // Chunks bound the memory: 30 frames fit.
      {90000, 30, DbnStatus::kOk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    DownBeatTrackingDbn dbn = MakeDbn({3, 4});
    dbn.set_max_backpointer_bytes(c.limit);
    std::vector<float> beats = {1.0f};
    kivo_test::LogCapture capture;
    EXPECT_EQ(dbn.Decode(Meter(300, 50, 20, 4), c.chunk, &beats), c.status);
    EXPECT_EQ(beats.empty(), c.status != DbnStatus::kOk);
    const auto bodies = capture.Bodies();
    ASSERT_EQ(bodies.size(), c.lines);
    for (const std::string& body : bodies) {
      EXPECT_NE(body.find("cannot allocate"), std::string::npos) << body;
    }
  }
}

// Frames whose beat and down-beat activations sum to 1 or more, in runs of
// three around confident peaks: at 190-200 BPM a beat's onset region holds
// only two states, so without a floor on the no-beat share every path died
// and the whole signal decoded to nothing. Every case here did.
TEST(DownBeatTrackingDbnTest, ActivationsSummingToOneStillDecodeTheBeats) {
  const kivo_test::NoisyBeats cases[] = {
      {190.0f, 3, 3}, {190.0f, 4, 1}, {195.0f, 4, 2}, {200.0f, 3, 1}, {200.0f, 4, 2}};
  constexpr size_t kFrames = 1000;
  for (const kivo_test::NoisyBeats& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.beats_per_bar << " beats");
    std::vector<size_t> truth;
    const std::vector<float> obs = kivo_test::NoisyBeatActivations(c, kFrames, &truth);
    size_t over = 0;
    for (size_t f = 0; f < kFrames; ++f) over += obs[2 * f] + obs[2 * f + 1] >= 1.0f;
    ASSERT_GE(over, 20u);

    DownBeatTrackingDbn dbn = MakeDbn({3, 4});
    std::vector<float> beats;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(dbn.Decode(obs, 0, &beats), DbnStatus::kOk);
    EXPECT_EQ(dbn.chosen_model(), c.beats_per_bar == 3 ? 0 : 1);
    // Beats within 30 ms of a true one, numbered by their place in the bar.
    size_t hits = 0, numbered = 0;
    for (size_t i = 0; i < beats.size(); i += 2) {
      const double frame = beats[i] * 100.0;
      for (size_t k = 0; k < truth.size(); ++k) {
        if (std::fabs(frame - static_cast<double>(truth[k])) > 3.0) continue;
        ++hits;
        numbered += beats[i + 1] == static_cast<float>(k % static_cast<size_t>(c.beats_per_bar) + 1);
        break;
      }
    }
    const double f_measure = 2.0 * hits / static_cast<double>(beats.size() / 2 + truth.size());
    EXPECT_GE(f_measure, 0.95);
    EXPECT_EQ(numbered, hits);
  }
}

// Today's decoder before back-pointers were kept for choosing states only:
// one for every state of every frame. The reference the decoder must equal.
struct DenseDecode {
  std::vector<uint32_t> path;
  double log_prob = -std::numeric_limits<double>::infinity();
  std::vector<float> scores;  // the last frame's
};

DenseDecode DenseViterbi(const hmm::TransitionModel& tm, const hmm::ObservationModel& om,
                         const std::vector<float>& obs, uint32_t chunk) {
  const auto& m = tm.matrix();
  const auto states = static_cast<size_t>(m.rows());
  const int32_t* rows = m.row_pointers();
  const int32_t* cols = m.col_indices();
  const float* values = m.values();
  const uint32_t* pointers = om.pointers().data();
  const auto n = static_cast<uint32_t>(obs.size() / 2);
  const std::vector<float> dens = om.LogDensities(obs);
  const uint32_t len_max = chunk == 0 || chunk >= n ? n : chunk;
  std::vector<uint16_t> bp(len_max * states);
  std::vector<float> a(states, 0.0f), b(states);
  float* prev = a.data();
  float* cur = b.data();
  DenseDecode out;
  out.path.assign(n + 1, 0);
  for (uint32_t start = 0; start < n; start += len_max) {
    const uint32_t len = std::min(len_max, n - start);
    for (uint32_t i = 0; i < len; ++i) {
      const float* frame = dens.data() + 3 * (start + i);
      uint16_t* row = bp.data() + i * states;
      for (size_t s = 0; s < states; ++s) {
        float best = -std::numeric_limits<float>::infinity();
        const float d = frame[pointers[s]];
        for (int32_t k = rows[s]; k < rows[s + 1]; ++k) {
          const float x = prev[cols[k]] + values[k] + d;
          if (x > best) {
            best = x;
            row[s] = static_cast<uint16_t>(cols[k]);
          }
        }
        cur[s] = best;
      }
      std::swap(prev, cur);
    }
    out.log_prob = -std::numeric_limits<double>::infinity();
    uint32_t best = 0;
    for (size_t s = 0; s < states; ++s) {
      if (double(prev[s]) > out.log_prob) {
        out.log_prob = prev[s];
        best = static_cast<uint32_t>(s);
      }
    }
    out.path[start + len] = best;
    for (uint32_t d = len; d-- > 0;) out.path[start + d] = bp[d * states + out.path[start + d + 1]];
    if (len_max < n) {
      for (size_t s = 0; s < states; ++s) {
        if (s != best) prev[s] = -std::numeric_limits<float>::infinity();
      }
    }
  }
  out.scores.assign(prev, prev + states);
  return out;
}

// Paths, log probabilities and final scores equal the dense decoder's on
// every bar length, so beats and down-beats are unchanged; the decoder holds
// back-pointers only for the states that choose a predecessor.
TEST(DownBeatTrackingDbnTest, DecodeEqualsTheDenseBackPointerDecoder) {
  struct Case {
    const char* what;
    std::vector<float> obs;
    uint32_t chunk;
  };
  std::vector<size_t> unused;
  std::vector<float> noise(2 * 400);
  kivo_test::PortableUniform rng(11);
  for (float& v : noise) v = 0.5f * rng.Next();
  const Case cases[] = {
      {"4/4 at 120 BPM", Meter(400, 50, 20, 4), 0},
      {"3/4 at 162 BPM", Meter(400, 37, 11, 3), 0},
      {"sums of 1 at 200 BPM", kivo_test::NoisyBeatActivations({200.0f, 4, 2}, 400, &unused), 0},
      {"in chunks of 150", kivo_test::NoisyBeatActivations({186.0f, 3, 2}, 400, &unused), 150},
      {"noise", noise, 0},
  };
  for (const int beats : {3, 4}) {
    const BarStateSpace space(static_cast<uint32_t>(beats), 6000.0 / 215, 6000.0 / 55, 60);
    const hmm::BarTransitionModel tm(space, 100);
    const hmm::RNNDownBeatTrackingObservationModel om(space, 16);
    const hmm::HiddenMarkovModel model(&tm, &om, nullptr);
    // Only the first state of every tempo chain chooses.
    ASSERT_EQ(model.num_choosing_states(), static_cast<uint32_t>(beats) * 60);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << beats << " beats");
      const auto n = static_cast<uint32_t>(c.obs.size() / 2);
      const DenseDecode want = DenseViterbi(tm, om, c.obs, c.chunk);
      std::vector<float> buffer(2 * static_cast<size_t>(model.GetNumStates()), 0.0f);
      std::vector<uint32_t> path(n + 1);
      double log_prob = 0.0;
      hmm::ViterbiScratch scratch;
      ASSERT_EQ(model.Viterbi(c.obs, n, buffer, path, log_prob, 0, c.chunk, scratch),
                hmm::ViterbiStatus::kOk);
      EXPECT_EQ(path, want.path);
      EXPECT_EQ(log_prob, want.log_prob);
      const size_t half = (n % 2) * model.GetNumStates();
      EXPECT_TRUE(std::equal(want.scores.begin(), want.scores.end(), buffer.begin() + half));
      const uint32_t held = c.chunk == 0 ? n : c.chunk;
      EXPECT_EQ(scratch.back_pointers.size() * sizeof(uint16_t), model.BackPointerBytes(held));
    }
  }
  // Five minutes at 100 fps with both bar lengths: 25 MB, where a
  // back-pointer for every state took 1.5 GB.
  const DownBeatTrackingDbn dbn = MakeDbn({3, 4});
  EXPECT_EQ(dbn.BackPointerBytes(0, 30000) + dbn.BackPointerBytes(1, 30000),
            size_t{30000} * (180 + 240) * sizeof(uint16_t));
}

// Decode's threads: one per bar length but the last.
TEST(DownBeatTrackingDbnThreadsTest, ThreadedDecodeMatchesSerialDecode) {
  const std::vector<float> obs = Meter(600, 50, 20, 3);
  DownBeatTrackingDbn threaded = MakeDbn({4, 3, 4});
  DownBeatTrackingDbn serial = MakeDbn({4, 3, 4});
  serial.set_use_threads(false);
  const std::vector<float> a = threaded.Decode(obs, 0);
  const std::vector<float> b = serial.Decode(obs, 0);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  EXPECT_EQ(threaded.chosen_model(), 1);
  // A second decode from the reset state gives the same beats.
  EXPECT_EQ(threaded.Decode(obs, 0), a);
  // Memory failures on the threads come back as a status.
  threaded.set_max_backpointer_bytes(1024);
  std::vector<float> beats;
  kivo_test::LogCapture capture;
  EXPECT_EQ(threaded.Decode(obs, 0, &beats), DbnStatus::kOutOfMemory);
  EXPECT_EQ(capture.Bodies().size(), 3u);
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

TEST(DownBeatTrackingDbnDeathTest, OddObservationCountStopsWithTheCondition) {
  DownBeatTrackingDbn dbn = MakeDbn({4});
  const std::vector<float> odd(3, 0.5f);
  EXPECT_DEATH(dbn.Process(odd), "observations_size % 2 == 0");
}

}  // namespace
}  // namespace kivo
