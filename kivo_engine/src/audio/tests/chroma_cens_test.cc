// Chroma CENS: the octave ladder's hops, notes landing in their classes
// (a low note without a peak to tune by included), unit-norm frames, the
// strict quantisation steps, the smoothing kernel, the bin-to-class map
// (bins below the first class wrap instead of indexing before the row),
// the stack trimming and its errors, sparsified rows, the constant-Q
// filters, and the two cases without a result: silence (frames stay 0) and
// a Process after Reset before the rate is set again (refused).
#include "kivo_engine/src/audio/chroma_cens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

constexpr int kRate = 44100;
constexpr int kHop = 441;

ChromaCens OwnersCens() { return ChromaCens(kHop, 12, 7, 12, 2, 21, ChromaCens::kC1); }

// The class with the largest value in most frames.
int DominantClass(const MatrixFloat& cens) {
  std::vector<int> votes(static_cast<size_t>(cens.NumCols()));
  for (int64_t f = 0; f < cens.NumRows(); ++f) {
    int64_t best = 0;
    for (int64_t c = 1; c < cens.NumCols(); ++c) {
      if (cens.At(f, c) > cens.At(f, best)) best = c;
    }
    ++votes[static_cast<size_t>(best)];
  }
  return static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
}

double FrameNorm(const MatrixFloat& m, int64_t f) {
  double sum = 0.0;
  for (int64_t c = 0; c < m.NumCols(); ++c) sum += static_cast<double>(m.At(f, c)) * m.At(f, c);
  return std::sqrt(sum);
}

TEST(ChromaCensTest, OctaveLadderHalvesTheHop) {
  EXPECT_EQ(ChromaCens::OctaveHops(441, 7), (std::vector<int>{220, 110, 55, 27, 13, 6, 3}));
  // Two seconds: the frame count is the smallest of the octaves', that of
  // the top octaves (44100 samples at hop 220 gives 201 frames).
  ChromaCens cens = OwnersCens();
  const std::vector<float> x = kivo_test::Sine(440.0, kRate, 2 * kRate);
  cens.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat out = cens.GetOutput();
  EXPECT_EQ(out.NumRows(), 201);
  EXPECT_EQ(out.NumCols(), 12);
}

// 110 Hz has no partial in the 150-4000 Hz band that the tuning is
// estimated from: such a signal is taken as in tune, where the estimator's
// "no peak" answer taken as a tuning would move it a class up.
TEST(ChromaCensTest, NotesLandInTheirClassAndFramesHaveUnitNorm) {
  struct Case {
    double hz;
    int column;
  };
  for (const Case c :
       {Case{440.0, 9}, Case{261.63, 0}, Case{392.0, 7}, Case{110.0, 9}, Case{1479.98, 6}}) {
    SCOPED_TRACE(c.hz);
    ChromaCens cens = OwnersCens();
    const std::vector<float> x = kivo_test::Sine(c.hz, kRate, 3 * kRate);
    cens.Process(x.data(), static_cast<int>(x.size()));
    const MatrixFloat out = cens.GetOutput();
    ASSERT_GT(out.NumRows(), 0);
    ASSERT_EQ(out.NumCols(), 12);
    EXPECT_EQ(DominantClass(out), c.column);
    for (int64_t f = 0; f < out.NumRows(); ++f) EXPECT_NEAR(FrameNorm(out, f), 1.0, 1e-5) << f;
  }
}

TEST(ChromaCensTest, SpeechFramesAreFiniteWithUnitNorm) {
  std::string why;
  const std::vector<float> x = kivo_test::SpeechAt(kRate, &why);
  if (x.empty()) GTEST_SKIP() << why;
  ChromaCens cens = OwnersCens();
  cens.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat out = cens.GetOutput();
  ASSERT_GT(out.NumRows(), 50);
  for (int64_t f = 0; f < out.NumRows(); ++f) {
    const double norm = FrameNorm(out, f);
    // Smoothing spreads energy over 23 frames, so only frames far from
    // any sound are all 0.
    EXPECT_TRUE(norm == 0.0 || std::fabs(norm - 1.0) < 1e-5) << f << ": " << norm;
  }
}

TEST(ChromaCensTest, SilenceGivesZeroFramesNotNan) {
  ChromaCens cens = OwnersCens();
  const std::vector<float> x(kRate, 0.0f);
  cens.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat out = cens.GetOutput();
  ASSERT_EQ(out.NumRows(), 101);
  for (int64_t f = 0; f < out.NumRows(); ++f) {
    for (int64_t c = 0; c < out.NumCols(); ++c) ASSERT_EQ(out.At(f, c), 0.0f) << f << "," << c;
  }
}

TEST(ChromaCensTest, AfterResetProcessWaitsForTheSampleRate) {
  ChromaCens cens = OwnersCens();
  const std::vector<float> x = kivo_test::Sine(440.0, kRate, kRate);
  cens.Process(x.data(), static_cast<int>(x.size()));
  ASSERT_GT(cens.GetOutput().NumRows(), 0);
  cens.Reset();
  EXPECT_EQ(cens.SampleRate(), 0);
  EXPECT_EQ(cens.GetOutput().NumRows(), 0);
  {
    kivo_test::LogCapture log;
    cens.Process(x.data(), static_cast<int>(x.size()));
    const std::vector<kivo_test::LogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "ERROR");
  }
  EXPECT_EQ(cens.GetOutput().NumRows(), 0);
  cens.SetSampleRate(kRate);
  cens.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat out = cens.GetOutput();
  ASSERT_GT(out.NumRows(), 0);
  EXPECT_EQ(DominantClass(out), 9);
}

TEST(ChromaCensTest, RefusesSettingsThatCannotGiveAFrame) {
  struct Case {
    int hop, n_chroma, n_octaves, bins, norm, smooth;
    float fmin;
  };
  for (const Case c :
       {Case{100, 12, 7, 12, 2, 21, ChromaCens::kC1},  // 100 >> 7 is 0
        Case{441, 0, 7, 12, 2, 21, ChromaCens::kC1}, Case{441, 12, 0, 12, 2, 21, ChromaCens::kC1},
        Case{441, 12, 7, 0, 2, 21, ChromaCens::kC1}, Case{441, 12, 7, 12, 0, 21, ChromaCens::kC1},
        Case{441, 12, 7, 12, 2, -1, ChromaCens::kC1}, Case{441, 12, 7, 12, 2, 21, 0.0f}}) {
    kivo_test::LogCapture log;
    ChromaCens cens(c.hop, c.n_chroma, c.n_octaves, c.bins, c.norm, c.smooth, c.fmin);
    EXPECT_FALSE(cens.valid());
    const std::vector<float> x = kivo_test::Sine(440.0, kRate, kRate / 4);
    cens.Process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(cens.GetOutput().NumRows(), 0);
    EXPECT_EQ(log.Take().size(), 1u);
  }
  // A rate whose quarter lies below the top bin (C1 + 7 octaves) is refused
  // at Process.
  ChromaCens low = OwnersCens();
  low.SetSampleRate(16000);
  const std::vector<float> x = kivo_test::Sine(440.0, 16000, 16000);
  kivo_test::LogCapture log;
  low.Process(x.data(), static_cast<int>(x.size()));
  EXPECT_EQ(low.GetOutput().NumRows(), 0);
  EXPECT_EQ(log.Take().size(), 1u);
}

TEST(ChromaCensTest, QuantisationStepsAreStrictAndTheKernelEndsAtZero) {
  struct Case {
    float v, q;
  };
  for (const Case c :
       {Case{0.0f, 0.0f}, Case{0.05f, 0.0f}, Case{0.0500001f, 0.25f}, Case{0.1f, 0.25f},
        Case{0.2f, 0.5f}, Case{0.4f, 0.75f}, Case{0.41f, 1.0f}, Case{1.0f, 1.0f}}) {
    EXPECT_EQ(ChromaCens::Quantize(c.v), c.q) << c.v;
  }
  const std::vector<float> w = ChromaCens::SmoothingKernel(21);
  ASSERT_EQ(w.size(), 23u);
  EXPECT_EQ(w.front(), 0.0f);
  EXPECT_EQ(w.back(), 0.0f);
  EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-6);
  EXPECT_GT(w[11], w[10]);
  EXPECT_FLOAT_EQ(w[10], w[12]);
  EXPECT_TRUE(ChromaCens::SmoothingKernel(0).empty());
}

TEST(ChromaCensTest, CqToChromaFoldsBinsOntoClasses) {
  // One bin per class: the identity, C first for fmin C1.
  const MatrixFloat one = ChromaCens::CqToChroma(84, 12, 12, ChromaCens::kDefaultFmin, true);
  ASSERT_EQ(one.NumRows(), 12);
  ASSERT_EQ(one.NumCols(), 84);
  for (int b = 0; b < 84; ++b) {
    for (int c = 0; c < 12; ++c) EXPECT_EQ(one.At(c, b), c == b % 12 ? 1.0f : 0.0f);
  }
  // Three bins per class: class 0 takes the bin below its centre, which
  // wraps to the top of the octave (bin 35), never to column -1.
  const MatrixFloat three = ChromaCens::CqToChroma(72, 36, 12, ChromaCens::kC1, true);
  ASSERT_EQ(three.NumCols(), 72);
  for (const int b : {35, 0, 1, 71, 36, 37}) EXPECT_EQ(three.At(0, b), 1.0f) << b;
  for (int b = 0; b < 72; ++b) {
    float sum = 0.0f;
    for (int c = 0; c < 12; ++c) sum += three.At(c, b);
    EXPECT_EQ(sum, 1.0f) << b;
  }
  // fmin A0 (27.5 Hz): bin 0 is an A, class 9, or class 0 when A comes first.
  const MatrixFloat a0 = ChromaCens::CqToChroma(12, 12, 12, 27.5f, true);
  EXPECT_EQ(a0.At(9, 0), 1.0f);
  const MatrixFloat a_first = ChromaCens::CqToChroma(12, 12, 12, 27.5f, false);
  EXPECT_EQ(a_first.At(0, 0), 1.0f);
}

TEST(ChromaCensTest, TrimStackKeepsTheLastRowsAndReportsWhatItCannotStack) {
  auto rows = [](int first, int count, int frames) {
    ChromaCens::ComplexRows r{MatrixFloat(count, frames), MatrixFloat(count, frames)};
    for (int i = 0; i < count; ++i) {
      for (int f = 0; f < frames; ++f) {
        r.re.At(i, f) = static_cast<float>(first + i);
        r.im.At(i, f) = -static_cast<float>(first + i);
      }
    }
    return r;
  };
  const std::vector<ChromaCens::ComplexRows> responses = {rows(0, 3, 5), rows(3, 3, 4),
                                                          rows(6, 3, 6)};
  MatrixFloat re, im;
  ASSERT_TRUE(ChromaCens::TrimStack(responses, 7, re, im));
  ASSERT_EQ(re.NumRows(), 7);
  ASSERT_EQ(re.NumCols(), 4);  // the shortest response
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(re.At(i, 3), static_cast<float>(2 + i));
    EXPECT_EQ(im.At(i, 0), -static_cast<float>(2 + i));
  }

  kivo_test::LogCapture log;
  MatrixFloat untouched(2, 2);
  EXPECT_FALSE(ChromaCens::TrimStack({}, 7, untouched, im));
  EXPECT_FALSE(ChromaCens::TrimStack(responses, 10, untouched, im));
  EXPECT_EQ(untouched.NumRows(), 2);
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "Fatal: Input response vector empty!\n");
  EXPECT_EQ(bodies[1], "Fatal: Number of total are less than target number of rows (9, 10).\n");
}

TEST(ChromaCensTest, SparsifyRowsDropsTheSmallestPercent) {
  ChromaCens::ComplexRows r{MatrixFloat(1, 4), MatrixFloat(1, 4)};
  const float re[] = {0.6f, 0.001f, 0.0f, 3.0f};
  const float im[] = {0.8f, 0.0f, 0.002f, 4.0f};
  for (int k = 0; k < 4; ++k) r.re.At(0, k) = re[k], r.im.At(0, k) = im[k];
  ChromaCens::SparsifyRows(r, 0.01f);
  // Magnitudes 1, 0.001, 0.002, 5: the two small ones hold under 1 % of
  // the total and go; the rest is kept as it was.
  EXPECT_EQ(r.re.At(0, 0), 0.6f);
  EXPECT_EQ(r.im.At(0, 0), 0.8f);
  EXPECT_EQ(r.re.At(0, 1), 0.0f);
  EXPECT_EQ(r.im.At(0, 2), 0.0f);
  EXPECT_EQ(r.im.At(0, 3), 4.0f);
}

TEST(ChromaCensTest, ConstantQFiltersHaveUnitNormAndTheirLengths) {
  ChromaCens::ComplexRows filters;
  std::vector<float> lengths;
  ChromaCens::ConstantQ(22050, 2093.0045f, 12, 12, 0.0f, 1.0f, true, 1, filters, lengths);
  ASSERT_EQ(lengths.size(), 12u);
  const double q = 1.0 / (std::pow(2.0, 1.0 / 12) - 1.0);
  EXPECT_NEAR(lengths[0], q * 22050 / 2093.0045, 1e-2);
  EXPECT_EQ(filters.re.NumCols(), 256);  // 177 samples, padded to a power of two
  for (int i = 0; i < 12; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 256; ++k) sum += std::hypot(filters.re.At(i, k), filters.im.At(i, k));
    EXPECT_NEAR(sum, 1.0, 1e-5) << i;
  }
  // The basis: bins x filters, each filter's spectrum peaking at its
  // frequency's bin.
  ChromaCens::ComplexRows basis;
  const int n_fft =
      ChromaCens::FilterFft(22050, 2093.0045f, 12, 12, 0.0f, 1.0f, 1, 0.01f, -1, basis);
  ASSERT_EQ(n_fft, 256);
  ASSERT_EQ(basis.re.NumRows(), 129);
  ASSERT_EQ(basis.re.NumCols(), 12);
  for (int i = 0; i < 12; i += 11) {
    int best = 0;
    for (int k = 0; k < 129; ++k) {
      if (std::hypot(basis.re.At(k, i), basis.im.At(k, i)) >
          std::hypot(basis.re.At(best, i), basis.im.At(best, i))) {
        best = k;
      }
    }
    const double hz = 2093.0045 * std::pow(2.0, i / 12.0);
    EXPECT_NEAR(best, hz * 256 / 22050, 1.0) << i;
  }
}

}  // namespace
}  // namespace kivo
