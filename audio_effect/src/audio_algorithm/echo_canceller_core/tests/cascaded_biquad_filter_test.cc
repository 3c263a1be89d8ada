#include "audio_effect/src/audio_algorithm/echo_canceller_core/cascaded_biquad_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace webrtcimported {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

std::vector<float> Impulse(size_t n) {
  std::vector<float> v(n, 0.f);
  v[0] = 1.f;
  return v;
}

TEST(CascadedBiQuadFilterTest, WithoutSectionsTheInputIsCopied) {
  CascadedBiQuadFilter filter(std::vector<BiQuadParam>{});
  const std::vector<float> x = Noise(50, 1);
  std::vector<float> y(x.size(), 7.f);
  filter.Process(x, y);
  EXPECT_EQ(y, x);
  std::vector<float> z = x;
  filter.Process(z);
  EXPECT_EQ(z, x);
}

TEST(CascadedBiQuadFilterTest, IdentityAndIntegratorSections) {
  const std::vector<float> x = Noise(40, 2);
  CascadedBiQuadFilter identity(BiQuadCoefficients{{1.f, 0.f, 0.f}, {0.f, 0.f}}, 1);
  std::vector<float> y(x.size());
  identity.Process(x, y);
  EXPECT_EQ(y, x);

  CascadedBiQuadFilter integrator(BiQuadCoefficients{{1.f, 0.f, 0.f}, {-1.f, 0.f}}, 1);
  integrator.Process(x, y);
  float sum = 0.f;
  for (size_t n = 0; n < x.size(); ++n) {
    sum += x[n];
    EXPECT_NEAR(y[n], sum, 1e-5f) << n;
  }

  // Two integrators in a row turn an impulse into a ramp.
  CascadedBiQuadFilter twice(BiQuadCoefficients{{1.f, 0.f, 0.f}, {-1.f, 0.f}}, 2);
  std::vector<float> ramp = Impulse(10);
  twice.Process(ramp);
  for (size_t n = 0; n < ramp.size(); ++n) EXPECT_EQ(ramp[n], n + 1.f) << n;
}

// Sections built from zeros and poles, checked by what they do to signals.
TEST(CascadedBiQuadFilterTest, SectionsFromZerosAndPoles) {
  const float theta = static_cast<float>(kPi / 4);
  std::vector<float> tone(100);
  for (size_t n = 0; n < tone.size(); ++n) tone[n] = std::sin(theta * n + 0.3f);

  // Zeros on the unit circle at +-theta remove that tone after two samples.
  CascadedBiQuadFilter notch({BiQuadParam(std::polar(1.f, theta), {0.f, 0.f}, 0.5f)});
  std::vector<float> y(tone.size());
  notch.Process(tone, y);
  for (size_t n = 2; n < y.size(); ++n) EXPECT_NEAR(y[n], 0.f, 1e-5f) << n;

  // Mirrored zeros at +1 and -1 remove both DC and the Nyquist tone, and
  // leave a gain of 2 * g at a quarter of the sample rate.
  std::vector<float> dc(20, 1.f), nyquist(20), quarter(20);
  for (size_t n = 0; n < 20; ++n) {
    nyquist[n] = n % 2 ? -1.f : 1.f;
    quarter[n] = std::cos(static_cast<float>(kPi / 2) * n);
  }
  auto mirrored = [](const std::vector<float>& x) {
    CascadedBiQuadFilter filter({BiQuadParam({1.f, 0.f}, {0.f, 0.f}, 0.25f, true)});
    std::vector<float> out(x.size());
    filter.Process(x, out);
    return out;
  };
  const std::vector<float> dc_out = mirrored(dc), nyquist_out = mirrored(nyquist),
                           quarter_out = mirrored(quarter);
  for (size_t n = 2; n < 20; ++n) {
    EXPECT_NEAR(dc_out[n], 0.f, 1e-6f) << n;
    EXPECT_NEAR(nyquist_out[n], 0.f, 1e-6f) << n;
    EXPECT_NEAR(quarter_out[n], 0.5f * quarter[n], 1e-6f) << n;
  }

  // A double pole at 0.5 (the pole and its conjugate): h[n] = (n + 1) 0.5^n.
  CascadedBiQuadFilter poles({BiQuadParam({0.f, 0.f}, {0.5f, 0.f}, 1.f)});
  std::vector<float> h = Impulse(20);
  poles.Process(h);
  for (size_t n = 0; n < h.size(); ++n) {
    EXPECT_NEAR(h[n], (n + 1) * std::pow(0.5, n), 1e-6) << n;
  }
}

TEST(CascadedBiQuadFilterTest, StateCarriesAcrossCalls) {
  const std::vector<BiQuadParam> params = {BiQuadParam({-1.f, 0.f}, {0.8f, 0.2f}, 0.3f),
                                           BiQuadParam({0.9f, 0.f}, {0.5f, 0.5f}, 1.1f, true),
                                           BiQuadParam(std::polar(1.f, 1.f), {-0.3f, 0.6f}, 0.7f)};
  const std::vector<float> x = Noise(160, 4);

  CascadedBiQuadFilter whole(params);
  std::vector<float> expected(x.size());
  whole.Process(x, expected);

  // The same signal in two calls, the second one in place.
  CascadedBiQuadFilter split(params);
  std::vector<float> y(x.size());
  split.Process(kivocore::span<const float>(x.data(), 70), kivocore::span<float>(y.data(), 70));
  std::copy(x.begin() + 70, x.end(), y.begin() + 70);
  split.Process(kivocore::span<float>(y.data() + 70, y.size() - 70));
  EXPECT_EQ(y, expected);
}

// Every section count, fused or not (above the fused limit), gives exactly
// what the sections give one after the other, over blocks of several
// lengths that carry the states on.
TEST(CascadedBiQuadFilterTest, OnePassEqualsTheSectionsInARow) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> radius(0.2f, 0.95f), angle(0.f, 3.f);
  for (size_t sections = 1; sections <= CascadedBiQuadFilter::kMaxFusedSections + 2; ++sections) {
    std::vector<BiQuadParam> params;
    for (size_t s = 0; s < sections; ++s) {
      params.emplace_back(std::polar(1.f, angle(rng)), std::polar(radius(rng), angle(rng)), 0.7f,
                          s % 3 == 2);
    }
    CascadedBiQuadFilter cascade(params);
    const std::vector<BiQuadParam> first(params.begin(), params.begin() + sections / 2);
    const std::vector<BiQuadParam> second(params.begin() + sections / 2, params.end());
    CascadedBiQuadFilter joined(first, second);
    std::vector<std::unique_ptr<CascadedBiQuadFilter>> singles;
    for (const BiQuadParam& p : params) {
      singles.push_back(std::make_unique<CascadedBiQuadFilter>(std::vector<BiQuadParam>{p}));
    }
    for (size_t length : {64u, 1u, 17u, 3u, 4u, 5u, 64u}) {
      const std::vector<float> x = Noise(length, static_cast<unsigned>(length + sections));
      std::vector<float> y(length), z(length), expected = x;
      cascade.Process(x, y);
      z = x;
      joined.Process(z);
      for (auto& single : singles) single->Process(expected);
      ASSERT_EQ(y, expected) << sections << " sections";
      ASSERT_EQ(z, expected) << sections << " sections";
    }
  }
}

}  // namespace
}  // namespace webrtcimported
