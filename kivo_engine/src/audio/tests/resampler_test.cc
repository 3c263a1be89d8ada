// The table resampler: the stored Kaiser sinc table, equal rates as a copy,
// the output lengths with and without fixing (halving 1001 samples gives
// 500, fixed to 501), the sqrt(ratio) scaling, pass- and stop-band levels,
// the float sampling register whose drift is kept, refused rates, and
// espeak-ng speech against sox's "rate -v" at 22050 and 16000 Hz.
#include "kivo_engine/src/audio/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"

namespace kivo {
namespace {

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(ResamplerTest, TableHoldsTheKaiserSincValues) {
  const Resampler resampler;
  const std::vector<float>& table = resampler.Table();
  ASSERT_EQ(table.size(), 8193u);
  EXPECT_EQ(table[0], 0.85f);
  EXPECT_FLOAT_EQ(table[1], 0.84999609f);
  EXPECT_FLOAT_EQ(table[4096], 0.0080085918f);
  // -2.62887e-05 to six digits: the window does not reach 0 at its end.
  EXPECT_NEAR(table[8192], -2.62887e-05f, 1e-10f);
  // The zero crossings of the sinc part, every 512 / 0.85 steps, carry
  // (almost) nothing.
  EXPECT_LT(std::fabs(table[602]), 2e-3f);
}

TEST(ResamplerTest, EqualRatesCopyTheInputEvenWhenScaling) {
  const Resampler resampler;
  const std::vector<float> x = kivo_test::Sine(440.0, 44100, 1001);
  std::vector<float> y(7, 3.0f);
  ASSERT_TRUE(resampler.ResampleWithTable(x, y, 44100.0f, 44100.0f, true, true));
  EXPECT_EQ(y, x);
}

TEST(ResamplerTest, OutputLengthsTruncateAndFixingPadsToTheCeiling) {
  struct Case {
    int n;
    float from, to;
    bool fix;
    size_t length;
  };
  const Resampler resampler;
  for (const Case c : {Case{1001, 44100, 22050, false, 500}, Case{1001, 44100, 22050, true, 501},
                       Case{1000, 16000, 44100, false, 2756}, Case{1000, 16000, 44100, true, 2757},
                       Case{0, 44100, 22050, true, 0}, Case{1, 44100, 22050, true, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << c.n << " samples " << c.from << " -> " << c.to << (c.fix ? " fixed" : ""));
    const std::vector<float> x(static_cast<size_t>(c.n), 0.25f);
    std::vector<float> y;
    ASSERT_TRUE(resampler.ResampleWithTable(x, y, c.from, c.to, false, c.fix));
    EXPECT_EQ(y.size(), c.length);
    // The padding is zeros, never a repeated or stale sample.
    if (c.fix && c.n > 1) {
      EXPECT_EQ(y.back(), 0.0f);
    }
  }
}

TEST(ResamplerTest, ScalingDividesBySqrtOfTheRatioAndDcGainIsOne) {
  const Resampler resampler;
  const std::vector<float> x(4000, 0.5f);
  for (const float to : {22050.0f, 16000.0f, 96000.0f}) {
    SCOPED_TRACE(to);
    std::vector<float> plain, scaled;
    ASSERT_TRUE(resampler.ResampleWithTable(x, plain, 44100.0f, to, false, false));
    ASSERT_TRUE(resampler.ResampleWithTable(x, scaled, 44100.0f, to, true, false));
    ASSERT_EQ(plain.size(), scaled.size());
    const float root = std::sqrt(to / 44100.0f);
    for (size_t i = 0; i < plain.size(); i += 97) {
      EXPECT_NEAR(scaled[i], plain[i] / root, 1e-6f) << i;
    }
    // Away from the edges a constant passes at its level (window ripple
    // within 0.1 dB).
    const size_t mid = plain.size() / 2;
    EXPECT_NEAR(Db(plain[mid] / 0.5), 0.0, 0.1);
  }
}

TEST(ResamplerTest, PassBandKeepsItsLevelAndAliasesAreStopped) {
  struct Case {
    double hz;
    float to;
    double low_db, high_db;  // output level relative to the input's
  };
  const Resampler resampler;
  for (const Case c : {Case{1000.0, 22050, -0.1, 0.1}, Case{5000.0, 16000, -0.1, 0.1},
                       Case{3000.0, 96000, -0.1, 0.1}, Case{15000.0, 22050, -300, -60},
                       Case{12000.0, 16000, -300, -60}}) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz to " << c.to);
    const std::vector<float> x = kivo_test::Sine(c.hz, 44100, 44100);
    std::vector<float> y;
    ASSERT_TRUE(resampler.ResampleWithTable(x, y, 44100.0f, c.to, false, true));
    const double level = Db(Rms(y, y.size() / 4, 3 * y.size() / 4) / Rms(x, 0, x.size()));
    EXPECT_GE(level, c.low_db);
    EXPECT_LE(level, c.high_db);
  }
}

// The sampling position is a float register that adds 1 / ratio per output
// sample; past 2^17 its rounding lags it behind o / ratio. Stored results
// rely on that arithmetic, so an impulse late in a long signal comes out
// where the float register meets it, hundreds of samples from where exact
// positions would put it.
TEST(ResamplerTest, KeepsTheFloatDriftOfItsSamplingPosition) {
  const Resampler resampler;
  constexpr size_t kN = 600000, kImpulse = 590000;
  std::vector<float> x(kN, 0.0f);
  x[kImpulse] = 1.0f;
  std::vector<float> y;
  ASSERT_TRUE(resampler.ResampleWithTable(x, y, 44100.0f, 16000.0f, false, false));
  const size_t peak = static_cast<size_t>(std::max_element(y.begin(), y.end()) - y.begin());

  const float ratio = 16000.0f / 44100.0f;
  const float increment = 1.0f / ratio;
  float t = 0.0f;
  size_t nearest = 0;
  float best = std::numeric_limits<float>::max();
  for (size_t o = 0; o < y.size(); ++o, t += increment) {
    const float distance = std::fabs(t - static_cast<float>(kImpulse));
    if (distance < best) best = distance, nearest = o;
  }
  EXPECT_EQ(peak, nearest);
  const double exact = kImpulse * 16000.0 / 44100.0;
  EXPECT_GT(std::fabs(static_cast<double>(peak) - exact), 50.0);
}

TEST(ResamplerTest, PhasedFormEqualsThePlainOne) {
  const Resampler resampler;
  std::vector<float> x = kivo_test::Sine(1234.5, 44100, 20000);
  for (size_t i = 0; i < x.size(); i += 7) x[i] += 0.3f * static_cast<float>((i * 37) % 11) / 11.0f;
  for (const float ratio : {0.5f, 16000.0f / 44100.0f, 2.75625f, 1.0f / 29.0f, 3.0f, 0.999f}) {
    SCOPED_TRACE(ratio);
    std::vector<float> plain(static_cast<size_t>(static_cast<float>(x.size()) * ratio), 0.0f);
    std::vector<float> phased(plain.size(), 0.0f);
    ResampleCore_Plain(x, plain, ratio, resampler.Table());
    ResampleCore_Phased(x, phased, ratio, resampler.Table());
    EXPECT_EQ(plain, phased);
  }
}

TEST(ResamplerTest, RefusesRatesItCannotUse) {
  const Resampler resampler;
  const std::vector<float> x(100, 0.1f);
  struct Case {
    float from, to;
  };
  for (const Case c : {Case{0, 16000}, Case{44100, 0}, Case{-44100, 16000},
                       Case{44100, std::numeric_limits<float>::quiet_NaN()},
                       Case{std::numeric_limits<float>::infinity(), 16000}, Case{512000, 100}}) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    std::vector<float> y(5, 1.0f);
    EXPECT_FALSE(resampler.ResampleWithTable(x, y, c.from, c.to, true, true));
    EXPECT_TRUE(y.empty());
  }
}

// sox's very-high-quality rate of the same file. The speech is first
// band-limited to 5.5 kHz (sox "sinc"), inside both resamplers' pass bands,
// so the difference measures the interpolation, not where each filter
// rolls off. Our output sample o lies at the float register's position
// t(o) (the drift pinned above), so sox's output is read there: sox renders
// eight times the target rate and is interpolated linearly at t(o). The
// group delay left between the two is measured on a grid of an eighth of a
// sample and aligned before the difference is taken.
TEST(ResamplerTest, SpeechMatchesSoxVeryHighQualityRate) {
  std::string why;
  const std::vector<float> speech = kivo_test::SpeechAt(44100, &why);
  if (speech.empty()) GTEST_SKIP() << why;
  const std::string band = kivo_test::ScratchFile("speech44100_5k5.wav");
  const std::string band_command = "sox -D '" + kivo_test::SpeechWavPath(44100) + "' -b 16 '" +
                                   band + "' sinc -5500 vol 0.9 >/dev/null 2>&1";
  ASSERT_EQ(std::system(band_command.c_str()), 0);
  const kivo_test::WavSamples input = kivo_test::ReadPcm16Wav(band);
  ASSERT_TRUE(input.readable);
  const std::vector<float>& x = input.samples;
  const Resampler resampler;
  for (const int rate : {22050, 16000}) {
    SCOPED_TRACE(rate);
    constexpr int kOver = 8;
    const std::string out = kivo_test::ScratchFile("sox_rate_v" + std::to_string(rate) + ".wav");
    const std::string command = "sox -D '" + band + "' -r " + std::to_string(kOver * rate) +
                                " -b 16 '" + out + "' rate -v >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const kivo_test::WavSamples peer = kivo_test::ReadPcm16Wav(out);
    ASSERT_TRUE(peer.readable);
    const std::vector<float>& z = peer.samples;
    std::vector<float> y;
    ASSERT_TRUE(resampler.ResampleWithTable(x, y, 44100.0f, static_cast<float>(rate), false, true));

    // Our sampling positions on sox's fine grid.
    const float increment = 1.0f / (static_cast<float>(rate) / 44100.0f);
    std::vector<double> position(y.size());
    float t = 0.0f;
    for (size_t o = 0; o < y.size(); ++o, t += increment) {
      position[o] = static_cast<double>(t) * kOver * rate / 44100.0;
    }
    auto peer_at = [&](double p) {
      const long i = static_cast<long>(std::floor(p));
      if (i < 0 || i + 1 >= static_cast<long>(z.size())) return 0.0;
      const double f = p - static_cast<double>(i);
      return (1.0 - f) * z[static_cast<size_t>(i)] + f * z[static_cast<size_t>(i) + 1];
    };
    const size_t margin = 64;
    ASSERT_GT(y.size(), 4 * margin);
    double best_error = 1e300, best_signal = 1.0;
    double best_lag = 0.0;
    for (int lag = -2 * kOver; lag <= 2 * kOver; ++lag) {
      double error = 0.0, signal = 0.0;
      for (size_t o = margin; o + margin < y.size(); ++o) {
        const double r = peer_at(position[o] + lag);
        error += (y[o] - r) * (y[o] - r);
        signal += r * r;
      }
      if (error < best_error) best_error = error, best_signal = signal, best_lag = lag;
    }
    ASSERT_GT(best_signal, 0.0);
    const double difference_db = 10.0 * std::log10(best_error / best_signal);
    RecordProperty("difference_db_" + std::to_string(rate), std::to_string(difference_db));
    // Both filters are linear phase: no delay is left to align.
    EXPECT_NEAR(best_lag / kOver, 0.0, 0.25);
    EXPECT_LE(difference_db, -40.0);
  }
}

}  // namespace
}  // namespace kivo
