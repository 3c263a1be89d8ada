/*
 * Exercises the suppressor that runs up to three band records side by side: its answers before and
 * after initialisation, how settings reach the records, and what happens to signals in the low and
 * high bands. MakeNs builds a configured instance and RunBands drives it in 160-sample frames,
 * analysing band 0 and then processing the bands together. State carries over from frame to frame
 * inside an instance, so tests that compare runs build a separate one for each. Inputs come from
 * seeded generators, and the tests read the band records directly as well as the output.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/multi_band_ns.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"

namespace {

using Ns = std::unique_ptr<MultiBandNs, MultiBandNsDeleter>;

// Initialises before choosing the mode, because nsCoreInit resets everything but the tuning and a
// mode set earlier would be lost.
Ns MakeNs(uint32_t rate, NsTuning tuning = NsTuning{}) {
  Ns ns(multiBandNsCreate());
  multiBandNsInit(ns.get(), rate);
  multiBandNsSetMode(ns.get(), 3);
  EXPECT_EQ(multiBandNsSetTuning(ns.get(), tuning), 0);
  return ns;
}

// Runs numBands band signals of equal length through the suppressor, frame by
// frame, in place on copies.
std::vector<std::vector<float>> RunBands(MultiBandNs* ns, std::vector<std::vector<float>> bands) {
  const size_t frame = 160;
  // The first band sets the length, so the others must be at least as long. Samples after the last
  // whole frame are returned unprocessed.
  for (size_t pos = 0; pos + frame <= bands[0].size(); pos += frame) {
    std::array<kivocore::span<const float>, 3> in;
    std::array<kivocore::span<float>, 3> out;
    for (size_t b = 0; b < bands.size(); ++b) {
      out[b] = kivocore::span<float>(bands[b].data() + pos, frame);
      // Input and output view the same memory, which nsCoreProcess allows. The arrays hold three
      // views, so at most three bands may be passed.
      in[b] = out[b];
    }
    // Analysis must come before processing: the gains use this frame's analysis, and processing
    // overwrites the samples in place.
    multiBandNsAnalyze(ns, in[0]);
    multiBandNsProcess(ns, kivocore::span<const kivocore::span<const float>>(in.data(), bands.size()),
                       kivocore::span<const kivocore::span<float>>(out.data(), bands.size()));
  }
  return bands;
}

TEST(MultiBandNs, QueriesAnswerNothingUntilInitialised) {
  EXPECT_EQ(multiBandNsGetSpeechPrior(nullptr), -1.0f);
  EXPECT_TRUE(multiBandNsGetNoiseSpectrum(nullptr).empty());
  Ns ns(multiBandNsCreate());
  EXPECT_EQ(ns->bands[0].initFlag, 0);
  EXPECT_EQ(multiBandNsGetSpeechPrior(ns.get()), -1.0f);
  EXPECT_TRUE(multiBandNsGetNoiseSpectrum(ns.get()).empty());
  multiBandNsInit(ns.get(), 44100);  // refused: nothing is initialised
  EXPECT_EQ(ns->bands[0].initFlag, 0);
  multiBandNsInit(ns.get(), 48000);
  EXPECT_FLOAT_EQ(multiBandNsGetSpeechPrior(ns.get()), 0.5f);
  EXPECT_EQ(multiBandNsGetNoiseSpectrum(ns.get()).size(), 129u);
  EXPECT_EQ(multiBandNsGetBinCount(ns.get()), 129u);
  for (const NsCore& band : ns->bands) EXPECT_EQ(band.sampleRate, 48000u);
  // Modes run from 0 to 3, so the records keep the 0 that initialisation gave them.
  multiBandNsSetMode(ns.get(), 7);  // refused by every record
  for (const NsCore& band : ns->bands) EXPECT_EQ(band.mode, 0);
}

TEST(MultiBandNs, TuningReachesEveryBand) {
  NsTuning tuning;
  tuning.quantile = 0.17f;
  tuning.noiseSuppressDb = -30;
  tuning.sparsenessMeasure = 0.8f;
  Ns ns = MakeNs(32000, tuning);
  for (const NsCore& band : ns->bands) {
    EXPECT_FLOAT_EQ(band.tuning.quantile, 0.17f);
    EXPECT_EQ(band.tuning.noiseSuppressDb, -30);
    EXPECT_FLOAT_EQ(band.tuning.sparsenessMeasure, 0.8f);
    EXPECT_EQ(band.mode, 3);
  }
}

TEST(MultiBandNs, OneBandLeavesTheHighBandRecordsAlone) {
  Ns ns = MakeNs(16000);
  RunBands(ns.get(), {ns_test::WhiteNoise(16000, 1, 300.0f)});
  // One second holds 16000 / 160 = 100 frames, and the index counts up from -1, so it ends at 99.
  EXPECT_EQ(ns->bands[0].frameIndex, 99);
  for (int b : {1, 2}) {
    EXPECT_EQ(ns->bands[b].frameIndex, -1);
    EXPECT_EQ(ns->bands[b].processedFrames, 0);
  }
}

TEST(MultiBandNs, EveryBandDropsSteadyNoiseAndLagsByTheOverlap) {
  Ns ns = MakeNs(48000);
  const size_t n = 16000 * 5;
  std::vector<std::vector<float>> in;
  for (unsigned b = 0; b < 3; ++b) in.push_back(ns_test::WhiteNoise(n, 20 + b, 800.0f));
  const auto out = RunBands(ns.get(), in);
  for (size_t b = 0; b < 3; ++b) {
    // Only the last two of the five seconds are compared, leaving three for the noise estimates to
    // settle.
    const double drop = ns_test::Db(ns_test::Energy(in[b], 3 * 16000, n) /
                                    ns_test::Energy(out[b], 3 * 16000, n));
    EXPECT_GT(drop, 10.0) << "band " << b;
    EXPECT_EQ(ns->bands[b].processedFrames, static_cast<int>(n / 160)) << "band " << b;
  }

  // The lag, measured on a voiced signal with little noise in every band.
  Ns fresh = MakeNs(48000);
  std::vector<std::vector<float>> voiced;
  for (unsigned b = 0; b < 3; ++b) {
    // Different seeds give each band its own signal, so a band written to the wrong output would
    // not line up with its input.
    std::vector<float> v = ns_test::MakeVoicedSpeech(16000, 3.0, 0.1, 30 + b).samples;
    ns_test::ScaleToRms(v, 3000.0);
    const auto noise = ns_test::WhiteNoise(v.size(), 40 + b, 10.0f);
    for (size_t i = 0; i < v.size(); ++i) v[i] += noise[i];
    voiced.push_back(v);
  }
  const auto delayed = RunBands(fresh.get(), voiced);
  // A 256-sample analysis window advancing by 160 samples overlaps by 256 - 160 = 96, which is the
  // delay expected in every band. The search limit of 200 leaves room to detect a larger one.
  for (size_t b = 0; b < 3; ++b) EXPECT_EQ(ns_test::BestLag(voiced[b], delayed[b], 200), 96) << b;
}

TEST(MultiBandNs, SilentHighBandDrainsItsTailThenStaysSilent) {
  Ns ns = MakeNs(32000);
  const size_t frames = 200;
  std::vector<float> low = ns_test::WhiteNoise(frames * 160, 3, 500.0f);
  std::vector<float> high = ns_test::WhiteNoise(frames * 160, 4, 500.0f);
  // The high band falls silent from frame 100 while the low band continues, which separates the
  // two paths.
  std::fill(high.begin() + 100 * 160, high.end(), 0.0f);
  const auto out = RunBands(ns.get(), {low, high});
  // The frame after the signal stops still carries the overlap tail.
  EXPECT_GT(ns_test::Energy(out[1], 100 * 160, 100 * 160 + 96), 0.0);
  // Frame 101 is left unchecked; from frame 102 on the samples must be exactly zero, not merely
  // small.
  for (size_t i = 102 * 160; i < out[1].size(); ++i) ASSERT_EQ(out[1][i], 0.0f) << i;
  EXPECT_GT(ns_test::Energy(out[0], 150 * 160, 200 * 160), 0.0) << "band 0 runs on";
  EXPECT_EQ(ns->bands[0].processedFrames, 200);
}

TEST(MultiBandNs, HighBandGainsIgnoreTheTuning) {
  std::vector<float> low = ns_test::WhiteNoise(16000 * 3, 7, 500.0f);
  std::vector<float> high = ns_test::WhiteNoise(16000 * 3, 8, 500.0f);
  NsTuning soft;
  // A suppression of 0 dB against the default -70 sets the two floors far apart, so any influence
  // of the tuning on the high band would show.
  soft.noiseSuppressDb = 0;
  Ns a = MakeNs(32000), b = MakeNs(32000, soft);
  const auto outA = RunBands(a.get(), {low, high});
  const auto outB = RunBands(b.get(), {low, high});
  // Exact equality of the samples is intended: both instances receive identical input and differ
  // only in tuning.
  EXPECT_EQ(outA[1], outB[1]);
  // Compares the third second alone, after both instances have had two seconds to adapt.
  EXPECT_GT(ns_test::Energy(outB[0], 32000, 48000), 2.0 * ns_test::Energy(outA[0], 32000, 48000))
      << "the floor of band 0 follows the tuning";
}

}  // namespace
