/*
 * Drives the splitter with an impulse, silence, tones and wrong shapes, and checks energy, peak
 * position and band levels against fixed tolerances. The impulse tests share a helper that sends
 * consecutive frames through one filter, because the response to the first sample spreads over
 * later ones. Each case builds its own filter, so no history passes between cases.
 */
#include "audio_effect/src/dsplib/split_filter/splitting_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// peak_index counts samples from the start of the stream and stays -1 when the output is all zero.
struct ImpulseResponse {
  double energy = 0;
  int peak_index = -1;
  float peak = 0;
};

// Runs frames of a stream with one sample of 1000 at its start through split
// and merge, and measures what comes out.
ImpulseResponse SplitMergeImpulse(size_t num_bands, size_t frame, int frames_to_run) {
  SplittingFilter filter(num_bands, frame, 1, true);
  const size_t split = frame / num_bands;
  std::vector<std::vector<float>> band_storage(num_bands, std::vector<float>(split));
  std::vector<kivocore::span<float>> bands;
  std::vector<kivocore::span<const float>> const_bands;
  for (auto& b : band_storage) {
    // Both span lists view the same storage, so merge reads what split has just written. Resizing
    // band_storage after this would leave them dangling.
    bands.emplace_back(b);
    const_bands.emplace_back(b);
  }
  ImpulseResponse r;
  std::vector<float> in(frame), out(frame);
  for (int f = 0; f < frames_to_run; ++f) {
    std::fill(in.begin(), in.end(), 0.0f);
    if (f == 0) in[0] = 1000.0f;
    filter.split(in, bands);
    filter.merge(const_bands, out);
    for (size_t i = 0; i < frame; ++i) {
      r.energy += static_cast<double>(out[i]) * out[i];
      // The strict comparison keeps the earliest of equal peaks, and peak keeps its sign.
      if (std::fabs(out[i]) > std::fabs(r.peak)) {
        r.peak = out[i];
        r.peak_index = static_cast<int>(f * frame + i);
      }
    }
  }
  return r;
}

TEST(SplittingFilter, TwoBandsKeepEnergyOfAnImpulse) {
  const ImpulseResponse r = SplitMergeImpulse(2, 320, 4);
  // The two-band chain passes all frequencies at equal gain, so the energy of 1000 * 1000 must
  // survive to within 0.1 %. Four frames let the recursive tail die away.
  EXPECT_NEAR(r.energy, 1000.0 * 1000.0, 1000.0 * 1000.0 * 1e-3);
  EXPECT_EQ(r.peak_index, 4);
}

TEST(SplittingFilter, ThreeBandsReconstructApproximately) {
  const ImpulseResponse r = SplitMergeImpulse(3, 480, 3);
  EXPECT_EQ(r.peak_index, 46);
  // Reconstruction is approximate: the peak holds about 0.892 of the 1000 put in.
  EXPECT_NEAR(r.peak, 892.0f, 5.0f);
}

TEST(SplittingFilter, SilenceGivesSilentBands) {
  for (size_t bands_count : {2u, 3u}) {
    const size_t frame = 160 * bands_count;
    SplittingFilter filter(bands_count, frame, 1, false);
    // Starting from 7 proves that split writes every sample.
    std::vector<std::vector<float>> storage(bands_count, std::vector<float>(160, 7.0f));
    std::vector<kivocore::span<float>> bands(storage.begin(), storage.end());
    const std::vector<float> silence(frame, 0.0f);
    filter.split(silence, bands);
    for (const auto& b : storage) {
      EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == 0.0f; }));
    }
  }
}

// A low tone lands in the low band, a tone near the top in the high band.
TEST(SplittingFilter, TonesLandInTheirBand) {
  SplittingFilter filter(2, 320, 1, false);
  std::vector<std::vector<float>> storage(2, std::vector<float>(160));
  std::vector<kivocore::span<float>> bands(storage.begin(), storage.end());
  for (double freq : {1000.0, 14000.0}) {
    double energy[2] = {0, 0};
    std::vector<float> frame(320);
    for (int f = 0; f < 20; ++f) {
      // Counting from f * 320 keeps the sine continuous across frame borders.
      for (int i = 0; i < 320; ++i) frame[i] = 0.5f * std::sin(2 * M_PI * freq * (f * 320 + i) / 32000);
      filter.split(frame, bands);
      // Skips the start-up transient and, for the second tone, what the first left in the filter.
      if (f < 2) continue;
      for (int b = 0; b < 2; ++b) {
        for (float v : storage[b]) energy[b] += v * v;
      }
    }
    // Low over high energy: 30 dB means 1000 times more in the low band.
    const double ratio_db = 10 * std::log10(energy[0] / energy[1]);
    if (freq < 8000) {
      EXPECT_GT(ratio_db, 30.0) << freq;
    } else {
      EXPECT_LT(ratio_db, -30.0) << freq;
    }
  }
}

TEST(SplittingFilter, RefusesBadShapes) {
  EXPECT_THROW(SplittingFilter(3, 481, 1, true), std::invalid_argument);
  // 480 divides by 4, so only the band count can cause this refusal.
  EXPECT_THROW(SplittingFilter(4, 480, 1, true), std::invalid_argument);
  SplittingFilter filter(2, 320, 1, true);
  std::vector<std::vector<float>> storage(3, std::vector<float>(160));
  std::vector<kivocore::span<float>> three_bands(storage.begin(), storage.end());
  const std::vector<float> frame(320, 0.0f);
  EXPECT_THROW(filter.split(frame, three_bands), std::invalid_argument);
  std::vector<kivocore::span<float>> two_bands(storage.begin(), storage.begin() + 2);
  const std::vector<float> short_frame(300, 0.0f);
  EXPECT_THROW(filter.split(short_frame, two_bands), std::invalid_argument);
}

}  // namespace
