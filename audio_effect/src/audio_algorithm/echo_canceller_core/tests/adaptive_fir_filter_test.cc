#include "audio_effect/src/audio_algorithm/echo_canceller_core/adaptive_fir_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace webrtcimported {
namespace {

// The render history as the render buffer keeps it: a ring of spectra of the
// previous block followed by the current one, moving backwards, so that
// partition j meets the block inserted j blocks ago.
class RenderHistory {
 public:
  explicit RenderHistory(size_t size) : ring_(size) {
    for (auto& X : ring_) X.Clear();
    old_.fill(0.f);
  }
  void Insert(kivocore::span<const float> block) {
    position_ = position_ == 0 ? ring_.size() - 1 : position_ - 1;
    fft_.PaddedFft(block, old_, Aec3Fft::Window::kRectangular, &ring_[position_]);
    std::copy(block.begin(), block.end(), old_.begin());
  }
  kivocore::span<const FftData> ring() const { return ring_; }
  size_t position() const { return position_; }

 private:
  Aec3Fft fft_;
  std::vector<FftData> ring_;
  std::array<float, kBlockSize> old_;
  size_t position_ = 0;
};

std::vector<float> Noise(size_t n, unsigned seed, float amplitude) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

FftData RandomSpectrum(std::mt19937* rng) {
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  FftData X;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    X.re[k] = dist(*rng);
    X.im[k] = dist(*rng);
  }
  return X;
}

// The spectrum of a single tap of value 1 at sample n of 128.
FftData Impulse(size_t n) {
  Aec3Fft fft;
  std::array<float, kFftLength> x{};
  x[n] = 1.f;
  FftData X;
  fft.Fft(&x, &X);
  return X;
}

float Energy(const FftData& X) {
  float e = 0.f;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) e += X.re[k] * X.re[k] + X.im[k] * X.im[k];
  return e;
}

// Time-domain echo estimate of one block: the last 64 samples of the inverse
// transform (overlap-save).
std::array<float, kBlockSize> EchoEstimate(Aec3Fft* fft, const FftData& S) {
  std::array<float, kFftLength> t;
  fft->Ifft(S, &t);
  std::array<float, kBlockSize> s;
  for (size_t n = 0; n < kBlockSize; ++n) s[n] = t[kFftLengthBy2 + n] / 64.f;
  return s;
}

class AdaptiveFirFilterVariants : public ::testing::TestWithParam<int32_t> {};

// A filter holding a single tap delays the render signal by its position.
TEST_P(AdaptiveFirFilterVariants, FilterDelaysTheRenderSignalByTheTapPosition) {
  constexpr size_t kPartitions = 4;
  constexpr size_t kPartition = 2;
  constexpr size_t kTap = 37;
  constexpr size_t kDelay = kPartition * kBlockSize + kTap;
  AdaptiveFirFilter filter(kPartitions, kPartitions, 250, GetParam());
  std::vector<FftData> H(kPartitions);
  for (auto& H_j : H) H_j.Clear();
  H[kPartition] = Impulse(kTap);
  filter.SetFilter(H);

  RenderHistory render(10);
  Aec3Fft fft;
  constexpr size_t kBlocks = 20;
  const std::vector<float> x = Noise(kBlocks * kBlockSize, 3, 1000.f);
  for (size_t b = 0; b < kBlocks; ++b) {
    render.Insert(kivocore::span<const float>(x.data() + b * kBlockSize, kBlockSize));
    FftData S;
    filter.Filter(render.ring(), render.position(), &S);
    const auto s = EchoEstimate(&fft, S);
    if (b * kBlockSize < kDelay + kBlockSize) continue;
    for (size_t n = 0; n < kBlockSize; ++n) {
      ASSERT_NEAR(s[n], x[b * kBlockSize + n - kDelay], 0.05f) << "block " << b << " n " << n;
    }
  }
}

// Moving the partitions moves the echo the filter produces by whole blocks,
// and what moves past either end is gone.
TEST(AdaptiveFirFilterTest, ShiftedPartitionsDelayByWholeBlocks) {
  constexpr size_t kPartitions = 4;
  constexpr size_t kTap = 37;
  struct Case {
    int shift;
    int partition;  // where the tap lands; -1: dropped
  };
  for (const Case c : {Case{1, 2}, Case{2, 3}, Case{-1, 0}, Case{3, -1}, Case{-2, -1}}) {
    AdaptiveFirFilter filter(kPartitions, kPartitions, 250, kAec3OptimizationSse2);
    std::vector<FftData> H(kPartitions);
    for (auto& H_j : H) H_j.Clear();
    H[1] = Impulse(kTap);
    filter.SetFilter(H);
    filter.ShiftPartitions(c.shift);

    RenderHistory render(10);
    Aec3Fft fft;
    constexpr size_t kBlocks = 12;
    const std::vector<float> x = Noise(kBlocks * kBlockSize, 5, 1000.f);
    const size_t delay = c.partition < 0 ? 0 : c.partition * kBlockSize + kTap;
    for (size_t b = 0; b < kBlocks; ++b) {
      render.Insert(kivocore::span<const float>(x.data() + b * kBlockSize, kBlockSize));
      FftData S;
      filter.Filter(render.ring(), render.position(), &S);
      const auto s = EchoEstimate(&fft, S);
      if (b * kBlockSize < delay + kBlockSize) continue;
      for (size_t n = 0; n < kBlockSize; ++n) {
        const float expected = c.partition < 0 ? 0.f : x[b * kBlockSize + n - delay];
        ASSERT_NEAR(s[n], expected, 0.05f) << "shift " << c.shift << " block " << b;
      }
    }
  }
}

// Normalised block LMS over a known echo path of 12 partitions, driven by
// white noise: the filter must find the path to within -30 dB.
TEST_P(AdaptiveFirFilterVariants, IdentifiesAnEchoPathOfTwelveBlocks) {
  constexpr size_t kPartitions = 12;
  constexpr size_t kTaps = kPartitions * kBlockSize;
  constexpr size_t kBlocks = 400;
  AdaptiveFirFilter filter(kPartitions, kPartitions, 250, GetParam());

  std::vector<float> h_true = Noise(kTaps, 5, 1.f);
  for (size_t n = 0; n < kTaps; ++n) h_true[n] *= 0.5f * std::exp(-static_cast<float>(n) / 200.f);
  const std::vector<float> x = Noise(kBlocks * kBlockSize, 9, 1000.f);

  RenderHistory render(kPartitions + 4);
  Aec3Fft fft;
  double error_energy = 0, echo_energy = 0;
  for (size_t b = 0; b < kBlocks; ++b) {
    const size_t start = b * kBlockSize;
    render.Insert(kivocore::span<const float>(x.data() + start, kBlockSize));
    std::array<float, kBlockSize> e;
    FftData S;
    filter.Filter(render.ring(), render.position(), &S);
    const auto s = EchoEstimate(&fft, S);
    for (size_t n = 0; n < kBlockSize; ++n) {
      double y = 0;
      for (size_t m = 0; m < kTaps && m <= start + n; ++m) y += h_true[m] * x[start + n - m];
      e[n] = static_cast<float>(y) - s[n];
      if (b >= kBlocks - 100) {
        error_energy += e[n] * e[n];
        echo_energy += y * y;
      }
    }

    FftData E;
    fft.ZeroPaddedFft(e, Aec3Fft::Window::kRectangular, &E);
    FftData G;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      float X2 = 0.f;
      for (size_t j = 0; j < kPartitions; ++j) {
        const FftData& X = render.ring()[(render.position() + j) % render.ring().size()];
        X2 += X.re[k] * X.re[k] + X.im[k] * X.im[k];
      }
      const float mu = 0.5f / (X2 + 1.f);
      G.re[k] = mu * E.re[k];
      G.im[k] = mu * E.im[k];
    }
    filter.Adapt(render.ring(), render.position(), G);
  }

  const kivocore::span<const float> h = filter.FilterImpulseResponse();
  ASSERT_EQ(h.size(), kTaps);
  double misfit = 0, norm = 0;
  for (size_t n = 0; n < kTaps; ++n) {
    misfit += (h[n] - h_true[n]) * (h[n] - h_true[n]);
    norm += h_true[n] * h_true[n];
  }
  EXPECT_LT(10 * std::log10(misfit / norm), -30.0);
  EXPECT_LT(10 * std::log10(error_energy / echo_energy), -30.0);

  // The power responses and their sum follow the partitions.
  const auto H2 = filter.FilterFrequencyResponse();
  ASSERT_EQ(H2.size(), kPartitions);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    float sum = 0.f;
    for (size_t j = 0; j < kPartitions; ++j) {
      const FftData& H_j = filter.GetFilter()[j];
      EXPECT_FLOAT_EQ(H2[j][k], H_j.re[k] * H_j.re[k] + H_j.im[k] * H_j.im[k]);
      sum += H2[j][k];
    }
    EXPECT_NEAR(filter.Erl()[k], sum, 1e-4f * sum);
  }
}

INSTANTIATE_TEST_SUITE_P(AdaptiveFirFilterTest, AdaptiveFirFilterVariants,
                         ::testing::Values(kAec3OptimizationNone, kAec3OptimizationSse2));

#if defined(__SSE2__)
TEST(AdaptiveFirFilterTest, VectorKernelsMatchThePlainOnes) {
  std::mt19937 rng(17);
  constexpr size_t kPartitions = 12;
  std::vector<FftData> render(20);
  for (auto& X : render) X = RandomSpectrum(&rng);
  std::vector<FftData> H(kPartitions);
  for (auto& H_j : H) H_j = RandomSpectrum(&rng);
  const FftData G = RandomSpectrum(&rng);

  // A position near the end, so that the partitions wrap around the ring.
  for (size_t position : {0u, 15u}) {
    SCOPED_TRACE(position);
    FftData S_plain, S_sse2;
    aec3::ApplyFilter(render, position, H, &S_plain);
    aec3::ApplyFilter_SSE2(render, position, H, &S_sse2);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      EXPECT_FLOAT_EQ(S_plain.re[k], S_sse2.re[k]);
      EXPECT_FLOAT_EQ(S_plain.im[k], S_sse2.im[k]);
    }

    std::vector<FftData> H_plain = H, H_sse2 = H;
    aec3::AdaptPartitions(render, position, G, kivocore::span<FftData>(H_plain));
    aec3::AdaptPartitions_SSE2(render, position, G, kivocore::span<FftData>(H_sse2));
    for (size_t j = 0; j < kPartitions; ++j) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        EXPECT_FLOAT_EQ(H_plain[j].re[k], H_sse2[j].re[k]);
        EXPECT_FLOAT_EQ(H_plain[j].im[k], H_sse2[j].im[k]);
      }
    }
  }

  std::vector<std::array<float, kFftLengthBy2Plus1>> H2_plain(kPartitions), H2_sse2(kPartitions);
  aec3::UpdateFrequencyResponse(H, kivocore::span<std::array<float, kFftLengthBy2Plus1>>(H2_plain));
  aec3::UpdateFrequencyResponse_SSE2(
      H, kivocore::span<std::array<float, kFftLengthBy2Plus1>>(H2_sse2));
  std::array<float, kFftLengthBy2Plus1> erl_plain, erl_sse2;
  aec3::UpdateErlEstimator(H2_plain, &erl_plain);
  aec3::UpdateErlEstimator_SSE2(H2_plain, &erl_sse2);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    for (size_t j = 0; j < kPartitions; ++j) EXPECT_FLOAT_EQ(H2_plain[j][k], H2_sse2[j][k]);
    EXPECT_FLOAT_EQ(erl_plain[k], erl_sse2[k]);
  }
}
#endif

// Runs one adaptation with a zero gain, which changes nothing but the size and
// the one partition the constraint step visits.
void AdaptWithoutUpdate(AdaptiveFirFilter* filter) {
  std::vector<FftData> render(16);
  for (auto& X : render) X.Clear();
  FftData G;
  G.Clear();
  filter->Adapt(render, 0, G);
}

TEST(AdaptiveFirFilterTest, GradualSizeChangeFromTwelveToNine) {
  AdaptiveFirFilter filter(12, 12, 250, kAec3OptimizationSse2);
  filter.SetSizePartitions(9, false);
  EXPECT_EQ(filter.SizePartitions(), 12u);
  for (int step = 1; step <= 250; ++step) {
    AdaptWithoutUpdate(&filter);
    // 12 * f + 9 * (1 - f) = 9 + 3 * f with f = (250 - step) / 250, truncated:
    // 11 after the first step, 9 once f < 1/3.
    const size_t expected = 9 + 3 * (250 - step) / 250;
    ASSERT_EQ(filter.SizePartitions(), expected) << "step " << step;
    ASSERT_EQ(filter.FilterFrequencyResponse().size(), expected);
    ASSERT_EQ(filter.FilterImpulseResponse().size(), expected * kBlockSize);
  }
  // The first step, and the first steps at 10 and 9.
  AdaptiveFirFilter again(12, 12, 250, kAec3OptimizationSse2);
  again.SetSizePartitions(9, false);
  std::vector<size_t> sizes;
  for (int step = 1; step <= 250; ++step) {
    AdaptWithoutUpdate(&again);
    sizes.push_back(again.SizePartitions());
  }
  EXPECT_EQ(sizes[0], 11u);
  EXPECT_EQ(sizes[83 - 1], 11u);
  EXPECT_EQ(sizes[84 - 1], 10u);
  EXPECT_EQ(sizes[166 - 1], 10u);
  EXPECT_EQ(sizes[167 - 1], 9u);
  for (int step = 0; step < 10; ++step) {
    AdaptWithoutUpdate(&filter);
    EXPECT_EQ(filter.SizePartitions(), 9u);
  }
}

TEST(AdaptiveFirFilterTest, SizesAboveTheMaximumUseTheMaximum) {
  AdaptiveFirFilter filter(10, 20, 250, kAec3OptimizationSse2);
  EXPECT_EQ(filter.SizePartitions(), 10u);
  filter.SetSizePartitions(4, true);
  EXPECT_EQ(filter.SizePartitions(), 4u);
  filter.SetSizePartitions(50, false);
  for (int step = 0; step < 251; ++step) AdaptWithoutUpdate(&filter);
  EXPECT_EQ(filter.SizePartitions(), 10u);
}

TEST(AdaptiveFirFilterTest, SizeChangeWithoutGradualStepsStillResizes) {
  // A duration of 0 blocks: the change lands on the next adaptation.
  AdaptiveFirFilter filter(12, 6, 0, kAec3OptimizationSse2);
  filter.SetSizePartitions(12, false);
  AdaptWithoutUpdate(&filter);
  EXPECT_EQ(filter.SizePartitions(), 12u);
  EXPECT_EQ(filter.GetFilter().size(), 12u);

  // Returning to the size being left: the size stays until the counter has run
  // down, then lands at once.
  AdaptiveFirFilter back(12, 12, 250, kAec3OptimizationSse2);
  back.SetSizePartitions(9, false);
  for (int step = 0; step < 100; ++step) AdaptWithoutUpdate(&back);
  EXPECT_EQ(back.SizePartitions(), 10u);
  back.SetSizePartitions(12, false);
  for (int step = 0; step < 250; ++step) AdaptWithoutUpdate(&back);
  EXPECT_EQ(back.SizePartitions(), 10u);
  AdaptWithoutUpdate(&back);
  EXPECT_EQ(back.SizePartitions(), 12u);
  ASSERT_EQ(back.FilterFrequencyResponse().size(), 12u);
  for (size_t j = 10; j < 12; ++j) EXPECT_EQ(Energy(back.GetFilter()[j]), 0.f) << j;
}

TEST(AdaptiveFirFilterTest, ConstraintVisitsOnePartitionPerAdaptationAndWraps) {
  constexpr size_t kPartitions = 5;
  AdaptiveFirFilter filter(kPartitions, kPartitions, 250, kAec3OptimizationSse2);
  // A tap in the second half of the 128 samples is not causal: the constraint
  // step removes it.
  const std::vector<FftData> non_causal(kPartitions, Impulse(100));
  filter.SetFilter(non_causal);
  for (size_t call = 1; call <= kPartitions; ++call) {
    AdaptWithoutUpdate(&filter);
    for (size_t j = 0; j < kPartitions; ++j) {
      if (j < call) {
        EXPECT_LT(Energy(filter.GetFilter()[j]), 1e-8f) << "call " << call << " partition " << j;
      } else {
        EXPECT_NEAR(Energy(filter.GetFilter()[j]), 65.f, 1e-3f) << "call " << call << " j " << j;
      }
    }
  }
  filter.SetFilter(non_causal);
  AdaptWithoutUpdate(&filter);
  EXPECT_LT(Energy(filter.GetFilter()[0]), 1e-8f);
  for (size_t j = 1; j < kPartitions; ++j) EXPECT_NEAR(Energy(filter.GetFilter()[j]), 65.f, 1e-3f);
}

// Runs one weighted and one plain adaptation from the same filter and answers,
// per partition, the ratio of the weighted increment to the plain one: the
// partition's step weight, since the constraint step is linear.
std::vector<float> ObservedWeights(AdaptiveFirFilter* weighted, size_t partitions,
                                   kivocore::span<const FftData> start) {
  std::mt19937 rng(23);
  std::vector<FftData> render(partitions + 3);
  for (auto& X : render) X = RandomSpectrum(&rng);
  const FftData G = RandomSpectrum(&rng);

  AdaptiveFirFilter plain(partitions, partitions, 250, kAec3OptimizationNone);
  plain.SetFilter(start);
  weighted->AdaptWeighted(render, 1, G);
  plain.Adapt(render, 1, G);

  std::vector<float> ratios;
  for (size_t j = 0; j < partitions; ++j) {
    double num = 0, den = 0;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      const double dw_re = weighted->GetFilter()[j].re[k] - start[j].re[k];
      const double dw_im = weighted->GetFilter()[j].im[k] - start[j].im[k];
      const double dp_re = plain.GetFilter()[j].re[k] - start[j].re[k];
      const double dp_im = plain.GetFilter()[j].im[k] - start[j].im[k];
      num += dw_re * dp_re + dw_im * dp_im;
      den += dp_re * dp_re + dp_im * dp_im;
    }
    ratios.push_back(static_cast<float>(num / den));
  }
  return ratios;
}

TEST(AdaptiveFirFilterTest, DefaultStepWeights) {
  std::vector<FftData> zero(2);
  for (auto& X : zero) X.Clear();

  AdaptiveFirFilter one(1, 1, 250, kAec3OptimizationNone);
  EXPECT_NEAR(ObservedWeights(&one, 1, kivocore::span<const FftData>(zero.data(), 1))[0], 0.8f,
              1e-5f);

  AdaptiveFirFilter two(2, 2, 250, kAec3OptimizationNone);
  const std::vector<float> w = ObservedWeights(&two, 2, zero);
  const double d = std::exp(-1.2);
  EXPECT_NEAR(w[0], 0.8 * 0.7 / (0.7 + 0.7 * d), 1e-5);
  EXPECT_NEAR(w[1], 0.8 * 0.7 * d / (0.7 + 0.7 * d), 1e-5);
}

TEST(AdaptiveFirFilterTest, ProportionateStepWeights) {
  // Single causal taps of 1 and 2: partition energies 1 + 65 and 1 + 65 * 4.
  std::vector<FftData> start(2);
  for (auto& X : start) X.Clear();
  start[0].re.fill(1.f);
  start[1].re.fill(2.f);
  AdaptiveFirFilter filter(2, 2, 250, kAec3OptimizationNone);
  filter.SetFilter(start);
  filter.ComputeProportionateWeights();

  double w0 = std::sqrt(66.0), w1 = std::sqrt(261.0);
  const double m = std::max(1.0, std::max(w0, w1));
  w0 += 0.1 * m;
  w1 += 0.1 * m;
  const double s = 1 + w0 + w1;
  const std::vector<float> w = ObservedWeights(&filter, 2, start);
  EXPECT_NEAR(w[0], 0.99 * w0 / s, 1e-4);
  EXPECT_NEAR(w[1], 0.99 * w1 / s, 1e-4);
}

TEST(AdaptiveFirFilterTest, CoefficientOperations) {
  constexpr size_t kPartitions = 3;
  AdaptiveFirFilter filter(kPartitions, kPartitions, 250, kAec3OptimizationSse2);
  std::vector<FftData> taps = {Impulse(3), Impulse(10), Impulse(20)};
  filter.SetFilter(taps);
  // Let the constraint step visit every partition, so that the impulse
  // response holds the taps.
  for (size_t i = 0; i < kPartitions; ++i) AdaptWithoutUpdate(&filter);
  EXPECT_NEAR(filter.FilterImpulseResponse()[0 * kBlockSize + 3], 1.f, 1e-5f);
  EXPECT_NEAR(filter.FilterImpulseResponse()[1 * kBlockSize + 10], 1.f, 1e-5f);
  EXPECT_NEAR(filter.FilterImpulseResponse()[2 * kBlockSize + 20], 1.f, 1e-5f);

  filter.ScaleFilter(0.5f);
  EXPECT_NEAR(filter.FilterImpulseResponse()[kBlockSize + 10], 0.5f, 1e-5f);
  EXPECT_NEAR(Energy(filter.GetFilter()[1]), 65.f * 0.25f, 1e-3f);

  // Only as many partitions as both filters have are copied.
  AdaptiveFirFilter shorter(2, 2, 250, kAec3OptimizationSse2);
  shorter.SetFilter(filter.GetFilter());
  EXPECT_EQ(shorter.GetFilter()[1].re, filter.GetFilter()[1].re);
  EXPECT_EQ(shorter.GetFilter()[1].im, filter.GetFilter()[1].im);

  const std::array<float, kFftLengthBy2Plus1> erl = filter.Erl();
  EXPECT_GT(erl[0], 0.f);
  filter.HandleEchoPathChange();
  for (size_t j = 0; j < kPartitions; ++j) {
    EXPECT_EQ(Energy(filter.GetFilter()[j]), 0.f);
    for (float v : filter.FilterFrequencyResponse()[j]) EXPECT_EQ(v, 0.f);
  }
  EXPECT_EQ(filter.Erl(), erl);

  filter.SetFilter(taps);
  filter.ZeroInactivePartitions();
  EXPECT_EQ(filter.SizePartitions(), kPartitions);
  EXPECT_GT(Energy(filter.GetFilter()[2]), 0.f);
  for (float v : filter.Erl()) EXPECT_EQ(v, 0.f);
}

}  // namespace
}  // namespace webrtcimported
