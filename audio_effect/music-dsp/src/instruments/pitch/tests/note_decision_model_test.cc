// The note decision: its grid and kinds, the steps it allows, its delay, the
// onset guard in front of it, its numeric helpers, and no allocation once
// built.
#include "music_dsp/instruments/pitch/note_decision_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/instruments/pitch/pitch_detection_context.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Feeds the same pitch count times and answers the last decision.
NoteDecisionModel::Decision hold(NoteDecisionModel& model, float pitch, int count) {
  NoteDecisionModel::Decision d{};
  for (int i = 0; i < count; ++i) d = model.decideNote(pitch);
  return d;
}

TEST(NoteDecisionHelpers, GaussianDensityAndTolerantArgmax) {
  EXPECT_NEAR(gaussianDensity(0.0f, 1.0f), 0.3989423f, 1e-6f);
  EXPECT_NEAR(gaussianDensity(3.0f, 3.0f), std::exp(-0.5f) / (2.5066283f * 3.0f), 1e-7f);
  EXPECT_FLOAT_EQ(gaussianDensity(-2.0f, 15.0f), gaussianDensity(2.0f, 15.0f));

  const struct {
    std::vector<float> values;
    float index;
  } cases[] = {
      {{}, -1.0f},
      {{0.5f}, 0.0f},
      {{1.0f, 1.0f + 5e-7f}, 0.0f},  // within the tolerance the first stays
      {{1.0f, 1.01f, 1.01f}, 1.0f},
      {{0.0f, 0.0f, 1e-30f}, 2.0f},
      {{kNaN, 5.0f, 7.0f}, 0.0f},  // not-a-number values keep index 0
  };
  for (const auto& c : cases) EXPECT_EQ(argmaxWithTolerance(c.values), c.index);
}

TEST(NoteDecisionModel, GridKindsAndStateIndices) {
  NoteDecisionModel model(0, NoteDecisionConfig{});
  EXPECT_EQ(model.stepKernel().size(), 9u);  // K = 3 x stepSigma
  // A steady pitch settles in the steady voiced kind at its bin; state
  // 150 + 6 is note 34 of kind 1.
  const struct {
    float pitch;
    float note;
  } cases[] = {{34.0f, 34.0f}, {32.0f, 32.0f}, {81.667f, 81.666664f}, {57.1f, 57.0f}, {57.2f, 57.333332f}};
  for (const auto& c : cases) {
    model.reset();
    const auto d = hold(model, c.pitch, 40);
    EXPECT_NEAR(d.note, c.note, 1e-4f) << c.pitch;
    EXPECT_EQ(d.kind, 1) << c.pitch;
  }
  model.reset();
  hold(model, 34.0f, 40);
  const std::vector<float>& p = model.probabilities();
  EXPECT_EQ(argmaxWithTolerance(p), 156.0f);
  double sum = 0.0;
  for (float v : p) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-5);
  // Frames without pitch lead to silence.
  EXPECT_EQ(hold(model, kNaN, 30).kind, 2);
}

TEST(NoteDecisionModel, AStepOfOneBinNeverHappens) {
  // From a steady bin, a new pitch two bins away is followed at once, one
  // bin away (a third of a semitone) it is not: no step of one bin exists.
  // Further steps within the kernel are followed too.
  const struct {
    int bins, frames, decidedStep;
  } cases[] = {{1, 2, 0}, {2, 2, 2}, {5, 40, 5}, {8, 40, 8}};
  for (const auto& c : cases) {
    NoteDecisionModel model(0, NoteDecisionConfig{});
    hold(model, 50.0f, 40);
    const auto d = hold(model, 50.0f + static_cast<float>(c.bins) / 3.0f, c.frames);
    EXPECT_NEAR(d.note, 50.0f + static_cast<float>(c.decidedStep) / 3.0f, 1e-4f) << c.bins;
  }
}

TEST(NoteDecisionModel, DecisionsComeLagFramesLate) {
  const int lag = 6;
  NoteDecisionModel late(lag, NoteDecisionConfig{});
  NoteDecisionModel now(0, NoteDecisionConfig{});
  std::vector<float> pitches;
  for (int i = 0; i < 60; ++i) pitches.push_back(i < 30 ? 45.0f : 52.0f);
  int firstNew = -1, firstNewNow = -1;
  for (int i = 0; i < 60; ++i) {
    const float pitch = pitches[static_cast<std::size_t>(i)];
    if (firstNewNow < 0 && std::fabs(now.decideNote(pitch).note - 52.0f) < 1e-4f) firstNewNow = i;
    if (firstNew < 0 && std::fabs(late.decideNote(pitch).note - 52.0f) < 1e-4f) firstNew = i;
  }
  // The change at frame 30 cannot be reported before frame 30 + lag; with
  // hindsight it is reported no later than lag frames after a model without
  // delay reports it (which needs a few frames for a step of 21 bins).
  ASSERT_GE(firstNewNow, 30);
  EXPECT_GE(firstNew, 30 + lag);
  EXPECT_LE(firstNew, firstNewNow + lag);
  EXPECT_THROW(NoteDecisionModel(-1, NoteDecisionConfig{}), std::invalid_argument);
  NoteDecisionConfig flat;
  flat.stepSigma = 0.5f;
  EXPECT_THROW(NoteDecisionModel(0, flat), std::invalid_argument);
}

TEST(NoteDecisionModel, PitchesFarOffTheGridOrNotFiniteKeepItUsable) {
  NoteDecisionModel model(3, NoteDecisionConfig{});
  for (float wild : {1e30f, -1e30f, std::numeric_limits<float>::infinity(), 500.0f}) {
    hold(model, wild, 5);
  }
  for (float v : model.probabilities()) ASSERT_TRUE(std::isfinite(v));
  const auto d = hold(model, 60.0f, 40);
  EXPECT_NEAR(d.note, 60.0f, 1e-4f);
  EXPECT_EQ(d.kind, 1);
}

std::vector<float> tone(double hz, double amplitude, int rate, std::size_t n, std::size_t offset) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(amplitude *
                              std::sin(2.0 * M_PI * hz * static_cast<double>(i + offset) / rate));
  }
  return x;
}

PitchDetectionContext tuneToTargetContext(int rate, PitchDetectorConfig& config) {
  config.transitionFloor = 1e-7f;
  config.minUnvoicedScore = 1e-7f;
  config.maxPitchStep = 0.5f;
  config.voicedPrior = 0.5f;
  config.historyFrames = 5;
  config.hopSize = 256;
  config.minRms = 0.05f;
  PitchDetectionContext context;
  initPitchDetection(context, 2048, 1.0f / 0.7f, rate, 30, NoteDecisionConfig{}, config);
  return context;
}

TEST(PitchDetectionContext, ReportsThePreviousDecisionAndSuppressesOnsets) {
  const int rate = 22050;
  PitchDetectorConfig config;
  PitchDetectionContext context = tuneToTargetContext(rate, config);
  // initPitchDetection writes the frame and rate into the caller's record.
  EXPECT_EQ(config.frameSize, 2048u);
  EXPECT_EQ(config.sampleRate, rate);

  const double hz = 220.0;  // note 57
  std::vector<float> results;
  for (int i = 0; i < 80; ++i) {
    const auto frame = tone(hz, 0.3, rate, 2048, static_cast<std::size_t>(256 * i));
    results.push_back(detectPitchOfFrame(context, frame));
  }
  EXPECT_TRUE(std::isnan(results[0]));
  // Frame i's result is the decision of call i - 1, which lags by 30 frames.
  for (int i = 45; i < 80; ++i) EXPECT_NEAR(results[static_cast<std::size_t>(i)], 57.0f, 0.34f) << i;

  // A jump in level is an onset: no note for that frame, the next is back.
  const auto loud = tone(hz, 0.3 * 1.5, rate, 2048, 256 * 80);
  EXPECT_TRUE(std::isnan(detectPitchOfFrame(context, loud)));
  const auto next = tone(hz, 0.3 * 1.5, rate, 2048, 256 * 81);
  EXPECT_NEAR(detectPitchOfFrame(context, next), 57.0f, 0.34f);

  PitchDetectorConfig refused;
  PitchDetectionContext unused;
  EXPECT_ANY_THROW(initPitchDetection(unused, 2048, 1.4f, 11025, 30, NoteDecisionConfig{}, refused));
}

TEST(PitchDetectionContext, TheFirstFrameIsNeverAnOnsetAndNothingIsAllocated) {
  const int rate = 44100;
  PitchDetectorConfig config;
  PitchDetectionContext context = tuneToTargetContext(rate, config);
  const auto quiet = tone(330.0, 0.01, rate, 2048, 0);
  const auto loud = tone(330.0, 0.5, rate, 2048, 0);
  EXPECT_TRUE(std::isnan(detectPitchOfFrame(context, loud)));
  EXPECT_NEAR(context.previousRms, 0.5f / std::sqrt(2.0f), 0.005f);
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 20; ++i) detectPitchOfFrame(context, i % 2 ? quiet : loud);
  EXPECT_EQ(counter.stop(), 0u);
}

}  // namespace
}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
