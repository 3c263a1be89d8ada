// Render stationarity per bin, and the audibility front that feeds it.
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_stationarity_estimator.h"

#include <gtest/gtest.h>

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_audibility.h"

namespace webrtcimported {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;

Spectrum Filled(float value) {
  Spectrum s;
  s.fill(value);
  return s;
}

struct Ring {
  explicit Ring(const Spectrum& fill) : spectra(40) {
    for (auto& s : spectra.buffer) s = fill;
  }
  SpectrumRing spectra;
};

int StationaryBands(const RenderStationarityEstimator& estimator) {
  int n = 0;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) n += estimator.IsBandStationary(k) ? 1 : 0;
  return n;
}

TEST(RenderStationarityEstimatorTest, ConstantRenderBecomesStationary) {
  RenderStationarityEstimator estimator;
  EXPECT_EQ(StationaryBands(estimator), 0);
  const float P = 1000.f;
  for (int i = 0; i < 20; ++i) estimator.UpdateNoise(Filled(P));
  EXPECT_FLOAT_EQ(estimator.GetNoisePower(7), 10.f + P);
  Ring ring(Filled(P));
  estimator.UpdateFlags(ring.spectra, Filled(1.f), 0, 12);
  EXPECT_EQ(StationaryBands(estimator), 65);
  EXPECT_TRUE(estimator.IsBlockStationary());
}

TEST(RenderStationarityEstimatorTest, HangoverAndNeighbours) {
  RenderStationarityEstimator estimator;
  for (int i = 0; i < 20; ++i) estimator.UpdateNoise(Filled(1000.f));
  Ring ring(Filled(1000.f));
  // One loud bin in the window: it and its neighbours lose their flags.
  ring.spectra.buffer[3][30] = 1e9f;
  estimator.UpdateFlags(ring.spectra, Filled(0.f), 3, 6);
  for (size_t k : {29u, 30u, 31u}) EXPECT_FALSE(estimator.IsBandStationary(k)) << k;
  EXPECT_TRUE(estimator.IsBandStationary(28));
  EXPECT_TRUE(estimator.IsBandStationary(32));
  ring.spectra.buffer[3][30] = 1000.f;
  // Twelve fully stationary blocks before bin 30 counts again.
  for (int block = 1; block <= 12; ++block) {
    estimator.UpdateFlags(ring.spectra, Filled(0.f), 3, 6);
    EXPECT_EQ(estimator.IsBandStationary(30), block == 12) << block;
  }
}

TEST(RenderStationarityEstimatorTest, WindowFollowsTheLookahead) {
  // The loud spectrum sits 12 blocks older than the delayed one: in the window
  // only with no lookahead; the delayed one itself is always in it.
  for (int lookahead : {0, 12, 30}) {
    SCOPED_TRACE(lookahead);
    RenderStationarityEstimator estimator;
    for (int i = 0; i < 20; ++i) estimator.UpdateNoise(Filled(1000.f));
    Ring ring(Filled(1000.f));
    const int delayed = 5;
    ring.spectra.buffer[static_cast<size_t>(ring.spectra.OffsetIndex(delayed, 12))][40] = 1e9f;
    estimator.UpdateFlags(ring.spectra, Filled(0.f), delayed, lookahead);
    EXPECT_EQ(estimator.IsBandStationary(40), lookahead != 0);
    ring.spectra.buffer[static_cast<size_t>(delayed)][50] = 1e9f;
    estimator.UpdateFlags(ring.spectra, Filled(0.f), delayed, lookahead);
    EXPECT_FALSE(estimator.IsBandStationary(50));
  }
}

TEST(RenderStationarityEstimatorTest, BlockNeedsFortyNineStationaryBins) {
  // Loud bins 0..14 clear 0..15 (16 bins, 49 left); 0..15 clear 17 (48 left).
  for (size_t loud : {15u, 16u}) {
    SCOPED_TRACE(loud);
    RenderStationarityEstimator estimator;
    for (int i = 0; i < 20; ++i) estimator.UpdateNoise(Filled(1000.f));
    Ring ring(Filled(1000.f));
    for (size_t k = 0; k < loud; ++k) ring.spectra.buffer[0][k] = 1e9f;
    estimator.UpdateFlags(ring.spectra, Filled(0.f), 0, 12);
    EXPECT_EQ(StationaryBands(estimator), loud == 15 ? 49 : 48);
    EXPECT_EQ(estimator.IsBlockStationary(), loud == 15);
  }
}

TEST(RenderStationarityEstimatorTest, NoiseFloorHoldsAtTen) {
  RenderNoiseSpectrum noise;
  for (int i = 0; i < 2000; ++i) noise.Update(Filled(0.f));
  EXPECT_EQ(noise.Spectrum(), Filled(10.f));
  for (int i = 0; i < 2000; ++i) noise.Update(Filled(1e6f));
  EXPECT_GT(noise.PowerBand(3), 10.f);
  EXPECT_LE(noise.PowerBand(3), 1e6f);
}

struct RenderHistory {
  BlockRing blocks{20, 1};
  SpectrumRing spectra{20};
  FftRing ffts{20};
  AlignedRenderView view{&blocks, &spectra, &ffts};

  // A new render block whose band 0 peaks at `peak`, with spectrum P.
  void Push(float peak, float P) {
    blocks.write = blocks.IncIndex(blocks.write);
    auto& band0 = blocks.buffer[static_cast<size_t>(blocks.write)][0];
    std::fill(band0.begin(), band0.end(), 0.f);
    band0[7] = -peak;
    spectra.write = spectra.DecIndex(spectra.write);
    spectra.buffer[static_cast<size_t>(spectra.write)] = Filled(P);
  }
};

TEST(EchoAudibilityTest, RenderCountsFromAPeakOfTen) {
  for (float peak : {9.9f, 10.f}) {
    SCOPED_TRACE(peak);
    EchoAudibility audibility(false);
    RenderHistory history;
    // The look covers the blocks from the last newest one up to, not
    // including, the current newest one, so a block is judged one update
    // after it arrives.
    history.Push(peak, 100.f);
    audibility.Update(history.view, Filled(0.f), 0, false);  // records the positions
    history.Push(peak, 100.f);
    audibility.Update(history.view, Filled(0.f), 0, false);
    EXPECT_EQ(audibility.NonZeroRenderSeen(), peak >= 10.f);
  }
  // No new block since the last look counts as too low.
  EchoAudibility audibility(false);
  RenderHistory history;
  audibility.Update(history.view, Filled(0.f), 0, false);
  audibility.Update(history.view, Filled(0.f), 0, false);
  EXPECT_FALSE(audibility.NonZeroRenderSeen());
  // A reported external delay skips the check altogether.
  history.Push(1000.f, 100.f);
  audibility.Update(history.view, Filled(0.f), 0, true);
  EXPECT_FALSE(audibility.NonZeroRenderSeen());
}

TEST(EchoAudibilityTest, ExternalDelayUpdatesTheFlags) {
  EchoAudibility audibility(false);
  RenderHistory history;
  for (auto& s : history.spectra.buffer) s = Filled(1.f);
  audibility.Update(history.view, Filled(0.f), 0, false);
  EXPECT_FALSE(audibility.IsBlockStationary());
  // Quiet, steady render well under the noise floor of 10 per bin.
  audibility.Update(history.view, Filled(0.f), 0, true);
  EXPECT_TRUE(audibility.IsBlockStationary());
  EXPECT_TRUE(audibility.IsBandStationary(10));
  audibility.Reset();
  EXPECT_FALSE(audibility.IsBlockStationary());
}

}  // namespace
}  // namespace webrtcimported
