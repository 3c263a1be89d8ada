#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"

namespace webrtcimported {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::array<float, kFftLength> RandomFrame(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  std::array<float, kFftLength> x;
  for (float& v : x) v = dist(rng);
  return x;
}

// The transform's convention: X[k] = sum x[n] cos(2 pi n k / N) in re and
// sum x[n] sin(2 pi n k / N) in im.
void NaiveDft(const std::array<float, kFftLength>& x, std::array<double, 65>* re,
              std::array<double, 65>* im) {
  for (size_t k = 0; k <= kFftLengthBy2; ++k) {
    double r = 0, i = 0;
    for (size_t n = 0; n < kFftLength; ++n) {
      r += x[n] * std::cos(2 * kPi * n * k / kFftLength);
      i += x[n] * std::sin(2 * kPi * n * k / kFftLength);
    }
    (*re)[k] = r;
    (*im)[k] = i;
  }
}

TEST(Aec3FftTest, ForwardTransformMatchesANaiveDft) {
  Aec3Fft fft;
  for (unsigned seed : {1u, 2u, 3u}) {
    std::array<float, kFftLength> x = RandomFrame(seed);
    std::array<double, 65> re, im;
    NaiveDft(x, &re, &im);
    FftData X;
    fft.Fft(&x, &X);
    for (size_t k = 0; k <= kFftLengthBy2; ++k) {
      EXPECT_NEAR(X.re[k], re[k], 1e-4) << "bin " << k;
      if (k == 0 || k == kFftLengthBy2) {
        EXPECT_EQ(X.im[k], 0.f) << "bin " << k;
      } else {
        EXPECT_NEAR(X.im[k], im[k], 1e-4) << "bin " << k;
      }
    }
  }
}

TEST(Aec3FftTest, InverseRestoresSixtyFourTimesTheSignal) {
  Aec3Fft fft;
  const std::array<float, kFftLength> original = RandomFrame(7);
  std::array<float, kFftLength> x = original;
  FftData X;
  fft.Fft(&x, &X);
  std::array<float, kFftLength> y;
  fft.Ifft(X, &y);
  for (size_t n = 0; n < kFftLength; ++n) EXPECT_NEAR(y[n], 64.f * original[n], 1e-4) << n;
}

// The vector transform against the library's plain one, both ways, in place
// on an aligned buffer and through the copy for one that is not.
TEST(Aec3FftTest, AgreesWithThePlainTransformAlignedOrNot) {
  Aec3Fft fft;
  std::array<size_t, 16> ip{};
  std::array<float, kFftLength / 2> w{};
  alignas(16) float storage[kFftLength + 4];
  for (size_t offset : {size_t{0}, size_t{1}}) {
    auto* x = reinterpret_cast<std::array<float, kFftLength>*>(storage + offset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(x->data()) % 16 == 0, offset == 0);
    std::array<float, kFftLength> plain = RandomFrame(11);
    for (float& v : plain) v *= 3e4f;
    *x = plain;
    FftData X;
    fft.Fft(x, &X);
    WebRtc_rdft(kFftLength, 1, plain.data(), ip.data(), w.data());
    FftData P;
    P.CopyFromPackedArray(plain);
    for (size_t k = 0; k <= kFftLengthBy2; ++k) {
      ASSERT_NEAR(X.re[k], P.re[k], 1e-6f * 3e4f * kFftLength) << offset << " bin " << k;
      ASSERT_NEAR(X.im[k], P.im[k], 1e-6f * 3e4f * kFftLength) << offset << " bin " << k;
    }
    fft.Ifft(X, x);
    WebRtc_rdft(kFftLength, -1, plain.data(), ip.data(), w.data());
    for (size_t n = 0; n < kFftLength; ++n) {
      ASSERT_NEAR((*x)[n], plain[n], 1e-6f * 3e4f * kFftLength) << offset << " sample " << n;
    }
  }
}

TEST(Aec3FftTest, PackedLayout) {
  std::array<float, kFftLength> packed;
  for (size_t i = 0; i < kFftLength; ++i) packed[i] = static_cast<float>(i + 10);
  packed[0] = 3.f;
  packed[1] = 5.f;
  FftData X;
  X.re.fill(-1.f);
  X.im.fill(-1.f);
  X.CopyFromPackedArray(packed);
  EXPECT_EQ(X.re[0], 3.f);
  EXPECT_EQ(X.re[64], 5.f);
  EXPECT_EQ(X.im[0], 0.f);
  EXPECT_EQ(X.im[64], 0.f);
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    EXPECT_EQ(X.re[k], packed[2 * k]);
    EXPECT_EQ(X.im[k], packed[2 * k + 1]);
  }
  std::array<float, kFftLength> back;
  X.CopyToPackedArray(&back);
  EXPECT_EQ(back, packed);
}

TEST(Aec3FftTest, ZeroPaddingMatchesPaddingWithAZeroOldBlock) {
  Aec3Fft fft;
  std::array<float, kFftLengthBy2> x;
  x.fill(0.25f);
  const std::array<float, kFftLengthBy2> zeros{};
  FftData zero_padded, padded;
  fft.ZeroPaddedFft(x, Aec3Fft::Window::kRectangular, &zero_padded);
  fft.PaddedFft(x, zeros, Aec3Fft::Window::kRectangular, &padded);
  EXPECT_EQ(zero_padded.re, padded.re);
  EXPECT_EQ(zero_padded.im, padded.im);
}

// The windows are read back through the inverse transform of a windowed block
// of ones.
TEST(Aec3FftTest, Windows) {
  Aec3Fft fft;
  std::array<float, kFftLengthBy2> ones;
  ones.fill(1.f);
  FftData X;
  std::array<float, kFftLength> t;

  fft.ZeroPaddedFft(ones, Aec3Fft::Window::kHanning, &X);
  fft.Ifft(X, &t);
  for (size_t n = 0; n < kFftLengthBy2; ++n) {
    EXPECT_NEAR(t[n] / 64.f, 0.f, 1e-5) << n;
    const double hann = 0.5 - 0.5 * std::cos(2 * kPi * n / 63);
    EXPECT_NEAR(t[kFftLengthBy2 + n] / 64.f, hann, 1e-5) << n;
  }

  fft.PaddedFft(ones, ones, Aec3Fft::Window::kSqrtHanning, &X);
  fft.Ifft(X, &t);
  for (size_t n = 0; n < kFftLength; ++n) {
    EXPECT_NEAR(t[n] / 64.f, std::sin(kPi * n / 128), 1e-5) << n;
  }
}

TEST(Aec3FftTest, PaddedTransformPutsTheOldBlockFirst) {
  Aec3Fft fft;
  const std::array<float, kFftLength> frame = RandomFrame(11);
  std::array<float, kFftLengthBy2> x_old, x;
  std::copy(frame.begin(), frame.begin() + 64, x_old.begin());
  std::copy(frame.begin() + 64, frame.end(), x.begin());
  FftData X;
  fft.PaddedFft(x, x_old, Aec3Fft::Window::kRectangular, &X);
  std::array<float, kFftLength> t;
  fft.Ifft(X, &t);
  for (size_t n = 0; n < kFftLength; ++n) EXPECT_NEAR(t[n] / 64.f, frame[n], 1e-5) << n;
}

}  // namespace
}  // namespace webrtcimported
