// The wider forms of the matched filter's and the adaptive filter's kernels
// (sixteen lanes, two filters in one pass, eight lanes without fused
// products) give the values of the forms they stand in for, bit for bit:
// the canceller's output must not depend on the processor it runs on
// beyond what the eight-lane matched filter already changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/adaptive_fir_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/frame_samples.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/matched_filter.h"
#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"
#include "common_util/cpu_features.h"

namespace webrtcimported {
namespace {

// The branch-free clamp that the vector lanes run: finite samples into the
// 16-bit range, everything else to zero, the rest (signed zeros too) as it
// was.
TEST(EchoWideKernelsTest, SampleRangeLimitClampsFiniteSamplesAndZeroesTheRest) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in, out;
  };
  const Case cases[] = {{0.f, 0.f},           {-0.f, -0.f},         {1.5f, 1.5f},
                        {-1.5f, -1.5f},       {32767.f, 32767.f},   {32767.5f, 32767.f},
                        {1e30f, 32767.f},     {-32768.f, -32768.f}, {-32768.5f, -32768.f},
                        {-1e30f, -32768.f},   {inf, 0.f},           {-inf, 0.f},
                        {nan, 0.f},           {1e-45f, 1e-45f},     {-3e38f, -32768.f}};
  // Long enough for the vector loop and a tail, each case at every lane.
  for (size_t shift = 0; shift < 9; ++shift) {
    std::vector<float> samples(std::size(cases) * 3 + shift, 7.f);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = cases[(i + shift) % std::size(cases)].in;
    LimitToSampleRange(samples);
    for (size_t i = 0; i < samples.size(); ++i) {
      const Case& c = cases[(i + shift) % std::size(cases)];
      EXPECT_EQ(std::signbit(samples[i]), std::signbit(c.out)) << c.in;
      EXPECT_EQ(samples[i], c.out) << c.in;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The first tap whose bits differ, or -1.
int FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t k = 0; k < a.size(); ++k) {
    if (!SameBits(a[k], b[k])) return static_cast<int>(k);
  }
  return -1;
}

struct CoreCase {
  size_t block, taps;
  float threshold;
  float saturate_every;  // every n-th capture sample at the saturation level, 0: none
};

// Blocks of 16 and 8 samples, filter lengths with and without 8- and 32-tap
// remainders, with and without adaptation, with saturated capture samples
// (which stop adaptation sample by sample, so the two filters of a pair
// take different steps), and walks starting anywhere in the ring, also
// across its end.
const CoreCase kCoreCases[] = {
    {16, 512, 512 * 75.f * 75.f, 0},  {8, 256, 256 * 75.f * 75.f, 0},
    {16, 512, 1e12f, 0},              {16, 20, 20 * 75.f * 75.f, 0},
    {16, 40, 40 * 75.f * 75.f, 0},    {16, 77, 77 * 75.f * 75.f, 3},
    {16, 512, 512 * 75.f * 75.f, 5},
};
const size_t kStarts[] = {0, 7, 1000, 2448 - 300, 2448 - 511, 2447};

// One filter through rounds of capture by the single eight-lane core, and
// a second (another start) with it; the sixteen-lane single and pair cores
// must match them.
TEST(EchoWideKernelsTest, SixteenLaneMatchedFilterCoresAreTheEightLaneCore) {
  if (DetectMatchedFilterOptimization() != kAec3OptimizationAvx2 ||
      !kivocore::cpuFeatures().avx512f) {
    GTEST_SKIP() << "no AVX-512F here";
  }
  std::vector<float> x(2448);
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0.f, 1000.f);
  for (float& v : x) v = noise(rng);
  for (const CoreCase& c : kCoreCases) {
    for (size_t s = 0; s < std::size(kStarts); ++s) {
      const size_t starts[2] = {kStarts[s], kStarts[(s + 3) % std::size(kStarts)]};
      std::vector<float> h_ref[2], h_pair[2], h_single[2];
      for (size_t f = 0; f < 2; ++f) {
        h_ref[f].resize(c.taps);
        for (float& v : h_ref[f]) v = noise(rng) * 1e-4f;
        h_pair[f] = h_single[f] = h_ref[f];
      }
      std::vector<float> y(c.block);
      std::vector<float> scratch(2 * (c.taps + c.block));
      const kivocore::span<float> halves[2] = {
          kivocore::span<float>(scratch.data(), c.taps + c.block),
          kivocore::span<float>(scratch.data() + c.taps + c.block, c.taps + c.block)};
      float e_ref[2] = {0.f, 0.f}, e_pair[2] = {0.f, 0.f}, e_single[2] = {0.f, 0.f};
      bool u_ref[2] = {false, false}, u_pair[2] = {false, false}, u_single[2] = {false, false};
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < y.size(); ++i) {
          y[i] = c.saturate_every > 0 && i % static_cast<size_t>(c.saturate_every) == 1
                     ? 32000.f
                     : noise(rng);
        }
        for (size_t f = 0; f < 2; ++f) {
          aec3::MatchedFilterCore_AVX2(starts[f], c.threshold, 0.7f, x, y, h_ref[f], halves[f],
                                       &u_ref[f], &e_ref[f]);
        }
        const kivocore::span<float> h[2] = {h_pair[0], h_pair[1]};
        bool* const updated[2] = {&u_pair[0], &u_pair[1]};
        float* const errors[2] = {&e_pair[0], &e_pair[1]};
        aec3::MatchedFilterCorePair_AVX512(starts, c.threshold, 0.7f, x, y, h, halves, updated,
                                           errors);
        for (size_t f = 0; f < 2; ++f) {
          aec3::MatchedFilterCore_AVX512(starts[f], c.threshold, 0.7f, x, y, h_single[f], halves[f],
                                         &u_single[f], &e_single[f]);
        }
      }
      for (size_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(testing::Message() << c.block << " samples, " << c.taps << " taps, start "
                                        << starts[f] << ", filter " << f);
        EXPECT_EQ(u_pair[f], u_ref[f]);
        EXPECT_TRUE(SameBits(e_pair[f], e_ref[f])) << e_pair[f] << " against " << e_ref[f];
        EXPECT_EQ(FirstDifference(h_pair[f], h_ref[f]), -1);
        EXPECT_EQ(u_single[f], u_ref[f]);
        EXPECT_TRUE(SameBits(e_single[f], e_ref[f])) << e_single[f] << " against " << e_ref[f];
        EXPECT_EQ(FirstDifference(h_single[f], h_ref[f]), -1);
        EXPECT_EQ(aec3::PeakTap_AVX512(h_single[f]), aec3::PeakTap_AVX2(h_ref[f]));
      }
    }
  }
}

// Ties, signs, tails and non-finite taps (where the order in which the
// lanes' maxima meet decides) find the eight-lane scan's tap.
TEST(EchoWideKernelsTest, SixteenLanePeakTapIsTheEightLanePeakTap) {
  if (DetectMatchedFilterOptimization() != kAec3OptimizationAvx2 ||
      !kivocore::cpuFeatures().avx512f) {
    GTEST_SKIP() << "no AVX-512F here";
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(8);
  std::normal_distribution<float> noise(0.f, 1.f);
  for (size_t n : {size_t{5}, size_t{21}, size_t{40}, size_t{64}, size_t{77}, size_t{512}}) {
    for (int variant = 0; variant < 6; ++variant) {
      std::vector<float> h(n);
      for (float& v : h) v = noise(rng);
      if (variant == 1) h[n / 2] = -h[n / 3] == 0.f ? 1.f : -h[n / 3];
      if (variant == 2) h[n - 1] = 100.f;
      if (variant == 3) h[n / 2] = inf;
      if (variant == 4) h[n / 3] = nan;
      if (variant == 5) {
        h[0] = nan;
        h[n - 1] = -inf;
      }
      EXPECT_EQ(aec3::PeakTap_AVX512(h), aec3::PeakTap_AVX2(h)) << n << " taps, variant "
                                                                 << variant;
    }
  }
}

// Render spectra and filter partitions of every size of value, with the
// render ring's read position anywhere, also where the partitions wrap.
void Fill(std::mt19937& rng, FftData* X) {
  std::normal_distribution<float> noise(0.f, 1.f);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    X->re[k] = noise(rng) * std::pow(10.f, noise(rng));
    X->im[k] = noise(rng) * std::pow(10.f, noise(rng));
  }
}

bool SameData(const FftData& a, const FftData& b) {
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (!SameBits(a.re[k], b.re[k]) || !SameBits(a.im[k], b.im[k])) return false;
  }
  return true;
}

TEST(EchoWideKernelsTest, EightLaneAdaptiveFilterKernelsAreThePlainKernels) {
  if (!kivocore::cpuFeatures().avx2) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> weight(0.f, 1.f);
  for (size_t length : {size_t{0}, size_t{12}, size_t{15}}) {
    std::vector<FftData> render(length);
    for (FftData& X : render) Fill(rng, &X);
    for (size_t partitions : {size_t{1}, size_t{9}, size_t{12}}) {
      for (size_t position : {size_t{0}, size_t{5}, size_t{11}}) {
        SCOPED_TRACE(testing::Message() << length << " spectra, " << partitions
                                        << " partitions, position " << position);
        std::vector<FftData> H(partitions);
        for (FftData& H_j : H) Fill(rng, &H_j);
        FftData S_plain, S_wide, G;
        Fill(rng, &G);
        Fill(rng, &S_wide);  // overwritten whole
        aec3::ApplyFilter(render, position, H, &S_plain);
        aec3::ApplyFilter_AVX2(render, position, H, &S_wide);
        EXPECT_TRUE(SameData(S_plain, S_wide));

        std::vector<FftData> H_plain = H, H_wide = H;
        aec3::AdaptPartitions(render, position, G, kivocore::span<FftData>(H_plain));
        aec3::AdaptPartitions_AVX2(render, position, G, kivocore::span<FftData>(H_wide));
        for (size_t j = 0; j < partitions; ++j) EXPECT_TRUE(SameData(H_plain[j], H_wide[j])) << j;

        // The weighted update as the filter's plain loop writes it.
        std::vector<float> weights(partitions);
        for (float& w : weights) w = weight(rng);
        H_plain = H;
        H_wide = H;
        for (size_t j = 0; j < partitions && length > 0; ++j) {
          const FftData& X = render[(position + j) % length];
          const float w = weights[j];
          for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
            H_plain[j].re[k] += w * (X.re[k] * G.re[k] + X.im[k] * G.im[k]);
            H_plain[j].im[k] += w * (X.re[k] * G.im[k] - X.im[k] * G.re[k]);
          }
        }
        aec3::AdaptPartitionsWeighted_AVX2(render, position, G, weights,
                                           kivocore::span<FftData>(H_wide));
        for (size_t j = 0; j < partitions; ++j) EXPECT_TRUE(SameData(H_plain[j], H_wide[j])) << j;

        std::vector<std::array<float, kFftLengthBy2Plus1>> H2_plain(partitions),
            H2_wide(partitions);
        std::array<float, kFftLengthBy2Plus1> erl_plain, erl_wide;
        erl_wide.fill(7.f);
        aec3::UpdateFrequencyResponse(H, H2_plain);
        aec3::UpdateErlEstimator(H2_plain, &erl_plain);
        aec3::UpdatePowerResponse_AVX2(H, H2_wide, &erl_wide);
        for (size_t j = 0; j < partitions; ++j) {
          for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
            ASSERT_TRUE(SameBits(H2_plain[j][k], H2_wide[j][k])) << j << " bin " << k;
          }
        }
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          ASSERT_TRUE(SameBits(erl_plain[k], erl_wide[k])) << "bin " << k;
        }
      }
    }
  }
}

// The eight-lane transform against the library's, both ways, on frames of
// every level (speech-like, loud, a lone impulse, a constant, DC plus
// Nyquist): within a relative 1e-6 of the largest value, the library's
// layout and signs, and 64 times the signal back.
TEST(EchoWideKernelsTest, EightLaneTransformIsTheLibraryTransform) {
  if (!kivocore::cpuFeatures().avx2) GTEST_SKIP() << "no AVX2 here";
  Aec3Fft fft;  // readies the library's routines
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.f, 1.f);
  for (int frame = 0; frame < 40; ++frame) {
    alignas(16) std::array<float, kFftLength> x;
    const float level = std::pow(10.f, static_cast<float>(frame % 8) - 2.f);
    for (size_t n = 0; n < kFftLength; ++n) {
      x[n] = frame == 36   ? (n == 17 ? 1000.f : 0.f)
             : frame == 37 ? 5.f
             : frame == 38 ? (n % 2 == 0 ? 3.f : -1.f)
                           : level * noise(rng);
    }
    alignas(16) std::array<float, kFftLength> packed = x;
    aec_rdft_forward_128(packed.data());
    FftData library;
    library.CopyFromPackedArray(packed);
    FftData wide;
    aec3::Rdft128Forward_AVX2(x, &wide);
    float largest = 0.f;
    for (float v : packed) largest = std::max(largest, std::fabs(v));
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      ASSERT_NEAR(wide.re[k], library.re[k], 1e-6f * largest) << frame << " bin " << k;
      ASSERT_NEAR(wide.im[k], library.im[k], 1e-6f * largest) << frame << " bin " << k;
    }
    EXPECT_EQ(wide.im[0], 0.f);
    EXPECT_EQ(wide.im[kFftLengthBy2], 0.f);

    // Back from the library's bins, with something in the imaginary parts
    // of bins 0 and 64, which neither transform reads.
    library.im[0] = 7.f;
    library.im[kFftLengthBy2] = -7.f;
    aec_rdft_inverse_128(packed.data());
    std::array<float, kFftLength> back;
    aec3::Rdft128Inverse_AVX2(library, &back);
    float peak = 0.f;
    for (float v : packed) peak = std::max(peak, std::fabs(v));
    for (size_t n = 0; n < kFftLength; ++n) {
      ASSERT_NEAR(back[n], packed[n], 1e-6f * peak) << frame << " sample " << n;
      ASSERT_NEAR(back[n], 64.f * x[n], 2e-6f * peak) << frame << " sample " << n;
    }
  }
}

#endif

}  // namespace
}  // namespace webrtcimported
