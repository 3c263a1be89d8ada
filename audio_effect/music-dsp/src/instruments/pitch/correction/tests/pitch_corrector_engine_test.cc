#include "music_dsp/instruments/pitch/correction/pitch_corrector_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/src/core/tests/allocation_counter.h"
#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/dsp/fft.h"
#include "music_dsp/instruments/pitch/correction/mono_pitch_shifter.h"
#include "music_dsp/instruments/pitch/correction/overlap_add_framer.h"
#include "music_dsp/instruments/pitch/correction/spectral_envelope_estimator.h"
#include "music_dsp/instruments/pitch/correction/spectral_pitch_shifter.h"
#include "music_dsp/instruments/pitch/correction/stereo_pitch_corrector_engine.h"
#include "pitch_correction_measurements.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {
namespace {

using Testing::spectralPeak;

constexpr int kN = 2048, kH = 256, kBins = kN / 2 + 1;
constexpr double kRate = 44100.0;

// A Hann-windowed frame of noise plus a tone, as the framer hands it over.
std::vector<float> windowedFrame(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> frame(n);
  for (int i = 0; i < n; ++i) {
    const float w = 0.5f * (1.0f - std::cos(kTwoPi * i / n));
    frame[i] = w * (0.5f * std::sin(0.071f * i) + noise(rng));
  }
  return frame;
}

std::vector<float> sine(double hz, std::size_t count, float amplitude = 0.5f) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / kRate));
  }
  return x;
}

// fundamentalHz, when given, is the voice's tracked fundamental.
std::vector<float> shifted(const std::vector<float>& x, float ratio, bool formants,
                           double fundamentalHz = 0.0) {
  MonoPitchShifter shifter(kN, kH, formants);
  shifter.setRatio(ratio);
  if (fundamentalHz > 0.0) shifter.setFundamental(static_cast<float>(fundamentalHz / kRate));
  std::vector<float> y(x.size());
  shifter.process(x, y);
  return y;
}

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

TEST(PitchCorrectorEngine, RatioOneLeavesTheFirstFrameAsItWas) {
  for (bool formants : {false, true}) {
    PitchCorrectorEngine corrector(kN, kH, formants);
    const auto in = windowedFrame(kN, 5);
    std::vector<float> out(kN);
    corrector.processFrame(in.data(), out.data(), kN);
    double error = 0.0, level = 0.0;
    for (int i = 0; i < kN; ++i) {
      error += (out[i] - in[i]) * (out[i] - in[i]);
      level += in[i] * in[i];
    }
    EXPECT_LT(10.0 * std::log10(error / level), -100.0) << "formants " << formants;
  }
}

TEST(PitchCorrectorEngine, HalfRatioEmptiesTheUpperHalfOfTheSpectrum) {
  PitchCorrectorEngine corrector(kN, kH, true);
  corrector.setRatio(0.5f);
  const auto in = windowedFrame(kN, 9);
  std::vector<float> out(kN);
  corrector.processFrame(in.data(), out.data(), kN);
  DSP::FFT<float> fft;
  fft.init(kN);
  std::vector<std::complex<float>> spectrum(kBins);
  fft.forwardReal(out.data(), spectrum.data());
  double lower = 0.0, upper = 0.0;
  for (int k = 0; k < kBins; ++k) (2 * k > kBins - 1 ? upper : lower) += std::norm(spectrum[k]);
  EXPECT_LT(10.0 * std::log10(upper / lower), -100.0);
}

TEST(SpectralPitchShifter, ReadsTheSourceAtBinOverRatio) {
  constexpr int kShiftBins = 33;
  std::vector<std::complex<float>> source(kShiftBins), destination(kShiftBins);
  for (int k = 0; k < kShiftBins; ++k) source[k] = {1.0f + k, 0.5f * k};
  SpectralPitchShifter shifter(kShiftBins, 11, false);
  struct Case {
    float ratio;
  };
  for (const Case c : {Case{0.5f}, Case{2.0f}, Case{1.5f}, Case{1.0f}}) {
    shifter.shift(source, destination, c.ratio);
    for (int i = 0; i < kShiftBins; ++i) {
      // The centre-of-frame sign flip on odd bins is undone at the end, so
      // the expected value interpolates the flipped source (six-bin Lanczos,
      // conjugate-mirrored below bin 0, zero past the last) and flips back.
      const double x = i / static_cast<double>(c.ratio);
      const int j = static_cast<int>(x);
      const auto flipped = [&](int k) {
        if (k < 0) return std::conj(-k % 2 ? -source[-k] : source[-k]);
        return k >= kShiftBins ? std::complex<float>{} : (k % 2 ? -source[k] : source[k]);
      };
      std::complex<double> sum = 0.0;
      double weights = 0.0;
      for (int t = j - 2; t <= j + 3; ++t) {
        const double a = M_PI * (x - t);
        const double w = std::fabs(a) < 1e-9 ? 1.0 : std::sin(a) / a * std::sin(a / 3.0) / (a / 3.0);
        sum += w * std::complex<double>(flipped(t));
        weights += w;
      }
      std::complex<float> expected(sum / weights);
      expected *= std::sqrt(1.0f / c.ratio) * (i % 2 ? -1.0f : 1.0f);
      if (x >= kShiftBins) expected = {};
      EXPECT_LE(std::abs(destination[i] - expected), 2e-3f * (1.0f + std::abs(expected)))
          << c.ratio << " bin " << i;
      if (2 * i > kShiftBins - 1 && c.ratio == 0.5f) {
        EXPECT_EQ(destination[i], std::complex<float>{});
      }
    }
  }
}

TEST(SpectralEnvelopeEstimator, SmoothsLogMagnitudesWithAMirroredNormalisedKernel) {
  constexpr int kEnvelopeBins = 40, kK = 11;
  SpectralEnvelopeEstimator estimator(kEnvelopeBins, kK);
  ASSERT_EQ(estimator.weights().size(), 23u);
  double sum = 0.0;
  for (int j = 0; j < 23; ++j) {
    sum += estimator.weights()[j];
    EXPECT_NEAR(estimator.weights()[j], estimator.weights()[22 - j], 1e-7f);
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);

  std::mt19937 rng(2);
  std::uniform_real_distribution<float> magnitude(0.0f, 3.0f);
  std::vector<float> m(kEnvelopeBins), envelope(kEnvelopeBins);
  for (float& v : m) v = magnitude(rng);
  m[0] = 50.0f;  // a loud edge bin shows whether the mirror repeats it
  estimator.estimate(m, envelope);
  const auto mirror = [](int j) { return j < 0 ? -j : j >= kEnvelopeBins ? 2 * kEnvelopeBins - 2 - j : j; };
  for (int a = 0; a < kEnvelopeBins; ++a) {
    double s = 0.0;
    for (int j = a - kK; j <= a + kK; ++j) {
      s += estimator.weights()[j - a + kK] * std::log(1e-7 + m[mirror(j)]);
    }
    EXPECT_NEAR(envelope[a] / std::exp(s), 1.0, 1e-5) << a;
  }

  // A flat spectrum is its own envelope; silence gives the floor.
  std::fill(m.begin(), m.end(), 0.25f);
  estimator.estimate(m, envelope);
  for (float e : envelope) EXPECT_NEAR(e, 0.25f, 1e-6f);
  std::fill(m.begin(), m.end(), 0.0f);
  estimator.estimate(m, envelope);
  for (float e : envelope) EXPECT_NEAR(e, 1e-7f, 1e-12f);
  EXPECT_THROW(SpectralEnvelopeEstimator(11, 11), std::invalid_argument);
}

TEST(PitchCorrectorEngine, FormantRatioWithinATenThousandthIsOne) {
  PitchCorrectorEngine plain(kN, kH, true), nearlyOne(kN, kH, true), moved(kN, kH, true);
  for (auto* c : {&plain, &nearlyOne, &moved}) c->setRatio(1.3f);
  nearlyOne.setFormantRatio(1.00009f);
  moved.setFormantRatio(1.2f);
  std::vector<float> a(kN), b(kN), c(kN);
  for (unsigned frame = 0; frame < 3; ++frame) {
    const auto in = windowedFrame(kN, 20 + frame);
    plain.processFrame(in.data(), a.data(), kN);
    nearlyOne.processFrame(in.data(), b.data(), kN);
    moved.processFrame(in.data(), c.data(), kN);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
  }
}

TEST(PitchCorrectorEngine, SilenceAndBadFramesComeOutSilentAndLeaveNoTrace) {
  // One corrector sees bad frames where the other sees silence; afterwards
  // both must produce the same output.
  PitchCorrectorEngine hit(kN, kH, true), clean(kN, kH, true);
  hit.setRatio(1.2f);
  clean.setRatio(1.2f);
  std::vector<float> out(kN, 1.0f), reference(kN, 1.0f);
  const std::vector<float> zeros(kN, 0.0f);
  hit.processFrame(zeros.data(), out.data(), kN);
  clean.processFrame(zeros.data(), reference.data(), kN);
  EXPECT_EQ(out, zeros);

  auto bad = windowedFrame(kN, 3);
  for (float value : {std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(), 3e38f}) {
    bad[100] = value;
    bad[101] = value;
    hit.processFrame(bad.data(), out.data(), kN);
    clean.processFrame(zeros.data(), reference.data(), kN);
    EXPECT_EQ(out, zeros) << value;
  }
  for (unsigned f = 0; f < 3; ++f) {
    const auto in = windowedFrame(kN, 40 + f);
    hit.processFrame(in.data(), out.data(), kN);
    clean.processFrame(in.data(), reference.data(), kN);
    ASSERT_EQ(out, reference) << f;
  }

  // A frame of the wrong length is silenced rather than read past.
  std::vector<float> shortOut(100, 1.0f);
  hit.processFrame(zeros.data(), shortOut.data(), 100);
  EXPECT_EQ(shortOut, std::vector<float>(100, 0.0f));
}

TEST(PitchCorrectorEngine, AcceptsOnlyPositiveFiniteRatiosAndClampsThem) {
  struct Case {
    float set, expected;
  };
  const Case cases[] = {{1.5f, 1.5f},
                        {0.0f, 1.5f},
                        {-2.0f, 1.5f},
                        {std::numeric_limits<float>::quiet_NaN(), 1.5f},
                        {std::numeric_limits<float>::infinity(), 1.5f},
                        {1e-30f, kMinCorrectionRatio},
                        {1000.0f, kMaxCorrectionRatio}};
  PitchCorrectorEngine corrector(kN, kH, false);
  for (const auto& c : cases) {
    if (c.set == 1.5f) corrector.setRatio(1.5f);
    corrector.setRatio(c.set);
    EXPECT_EQ(corrector.getRatio(), c.expected) << c.set;
  }
  EXPECT_THROW(PitchCorrectorEngine(16, 4, false), std::invalid_argument);
  EXPECT_THROW(PitchCorrectorEngine(kN, 0, false), std::invalid_argument);
}

TEST(MonoPitchShifter, MovesASineByTheRatio) {
  const auto x = sine(300.0, 2 * 44100);
  const auto in = spectralPeak(x, 0, x.size(), kRate);
  ASSERT_NEAR(in.hz, 300.0, 0.5);
  struct Case {
    float ratio;
    double toleranceCents;
  };
  const Case cases[] = {{2.0f, 5.0}, {std::pow(2.0f, 1.0f / 12.0f), 5.0},
                        {std::pow(2.0f, -3.0f / 12.0f), 5.0}};
  for (const Case& c : cases) {
    const auto y = shifted(x, c.ratio, false);
    const auto out = spectralPeak(y, 8192, y.size() - 8192, kRate);
    if (c.ratio == 2.0f) {
      EXPECT_NEAR(out.bin, 2 * in.bin, 1) << "peak bin";
    }
    EXPECT_NEAR(cents(out.hz, in.hz), 1200.0 * std::log2(c.ratio), c.toleranceCents) << c.ratio;
    // The level of a tone survives the transposition (an octave up loses a
    // little of it: the stretched spectrum stands for a shorter window).
    double inPower = 0.0, outPower = 0.0;
    for (std::size_t i = 8192; i < y.size(); ++i) {
      inPower += x[i] * x[i];
      outPower += y[i] * y[i];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), 0.0, 2.0) << c.ratio;
  }
}

// A steady vowel re-excited at f0: every harmonic below 0.45 of the rate
// at the level of three formant resonances under a gentle tilt, so its
// true envelope is known at any frequency.
struct Vowel {
  const char* name;
  double formants[3][3];  // centre Hz, bandwidth Hz, gain
  double envelope(double hz) const {
    double a = 0.0;
    for (const auto& f : formants) a += f[2] / std::hypot(1.0, (hz - f[0]) / (f[1] / 2.0));
    return a * std::exp(-hz / 6000.0);
  }
  std::vector<float> sung(double f0, std::size_t count) const {
    std::vector<float> x(count, 0.0f);
    for (int k = 1; k * f0 < 0.45 * kRate; ++k) {
      const double a = 0.05 * envelope(k * f0), w = 2.0 * M_PI * k * f0 / kRate;
      for (std::size_t i = 0; i < count; ++i) x[i] += static_cast<float>(a * std::sin(w * i + 0.5 * k * k));
    }
    return x;
  }
};

// The amplitude of the component at hz over x[from, from + length).
double amplitudeAt(const std::vector<float>& x, double hz, std::size_t from, std::size_t length) {
  std::complex<double> sum = 0.0;
  double weights = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / length);
    sum += w * x[from + i] * std::polar(1.0, -2.0 * M_PI * hz * (from + i) / kRate);
    weights += w;
  }
  return 2.0 * std::abs(sum) / weights;
}

TEST(PitchCorrectorEngine, LargerShiftsKeepTheLevelAndTheEnvelope) {
  // Each corrected note keeps its level within 1 dB (three semitones up
  // took 1-1.4 dB off a low voice while the stretched spectrum was scaled
  // as if every partial moved with its envelope), and its harmonics sit
  // on the vowel's own envelope: the smoothed log spectrum of a voice dips
  // between harmonics, and harmonics moved into the dips lost up to 7 dB
  // (a 330 Hz "a" three semitones up), the straight-line reading between
  // bins another 0.5-0.8 dB. Low voices, whose harmonics lie a few bins
  // apart, keep theirs no further off than before the peaks were held
  // (within 0.15 dB of it), where a hold over two or more harmonics had
  // taken them 1 dB further off.
  const Vowel a{"a", {{700, 130, 1.0}, {1220, 70, 0.5}, {2600, 160, 0.25}}};
  const Vowel i{"i", {{300, 60, 1.0}, {2300, 100, 0.3}, {3000, 200, 0.2}}};
  struct Case {
    const Vowel& vowel;
    double f0, semitones, maxDistance;
  };
  const Case cases[] = {{a, 330.0, -3.0, 3.5},  {a, 330.0, 3.0, 3.5},   {a, 220.0, -1.4, 3.5},
                        {i, 330.0, -1.4, 3.5},  {i, 220.0, 1.4, 3.5},   {i, 330.0, -3.0, 3.5},
                        {a, 120.0, -3.0, 1.73}, {a, 120.0, 3.0, 1.79},  {i, 120.0, 2.0, 1.78},
                        {i, 110.0, -3.0, 3.07}, {a, 80.0, -3.0, 1.56},  {i, 80.0, 2.0, 1.54}};
  constexpr std::size_t kSettle = 8192, kLength = 32768;
  for (const Case& c : cases) {
    const auto x = c.vowel.sung(c.f0, kSettle + kLength);
    const float ratio = static_cast<float>(std::pow(2.0, c.semitones / 12.0));
    const auto y = shifted(x, ratio, true, c.f0);
    double inPower = 0.0, outPower = 0.0;
    for (std::size_t k = kSettle; k < x.size(); ++k) {
      inPower += x[k] * x[k];
      outPower += y[k] * y[k];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), 0.0, 1.0)
        << c.vowel.name << " " << c.f0 << " Hz, " << c.semitones << " st";
    // The harmonics' distance from the envelope, in dB RMS below 5 kHz.
    const double f0 = c.f0 * ratio;
    const double reference = amplitudeAt(x, c.f0, kSettle, kLength) / c.vowel.envelope(c.f0);
    double squares = 0.0;
    int harmonics = 0;
    for (int k = 1; k * f0 < 5000.0; ++k, ++harmonics) {
      const double d = 20.0 * std::log10((amplitudeAt(y, k * f0, kSettle, kLength) + 1e-9) /
                                         (reference * c.vowel.envelope(k * f0)));
      squares += d * d;
    }
    EXPECT_LT(std::sqrt(squares / harmonics), c.maxDistance)
        << c.vowel.name << " " << c.f0 << " Hz, " << c.semitones << " st";
  }
}

TEST(MonoPitchShifter, SemitoneUpAgreesWithAubioYin) {
  if (!Testing::aubiopitchAvailable()) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
  const auto x = sine(300.0, 3 * 44100);
  const float semitone = std::pow(2.0f, 1.0f / 12.0f);
  const auto y = shifted(x, semitone, false);
  const std::string inPath = kivo_test::ScratchFile("sine300.wav");
  const std::string outPath = kivo_test::ScratchFile("sine300_up.wav");
  ASSERT_TRUE(MusicDSP::Testing::writeFloatWav(inPath, {x}, 44100));
  ASSERT_TRUE(MusicDSP::Testing::writeFloatWav(outPath, {y}, 44100));
  const auto pitchOf = [](const std::string& path) {
    std::vector<double> notes;
    for (const auto& f : Testing::aubioYinTrack(path)) {
      if (f.seconds > 0.3 && f.seconds < 2.7 && f.midi > 0.0) notes.push_back(f.midi);
    }
    return notes;
  };
  const auto before = pitchOf(inPath), after = pitchOf(outPath);
  ASSERT_GT(before.size(), 100u);
  ASSERT_GT(after.size(), 100u);
  EXPECT_NEAR(100.0 * (Testing::median(after) - Testing::median(before)), 100.0, 5.0);
}

TEST(StereoPitchCorrectorEngine, ShiftsAChannelAndKeepsTheOtherSilent) {
  StereoPitchCorrectorEngine corrector(kN, kH);
  corrector.setRatio(1.5f);
  StereoOverlapAddFramer framer(
      [&corrector](const DSP::StereoSample* in, DSP::StereoSample* out, int n) {
        corrector.processFrame(in, out, n);
      },
      kN, kH, 4);
  const auto tone = sine(400.0, 2 * 44100);
  std::vector<float> left, right;
  for (float v : tone) {
    framer.push({v, 0.0f});
    const auto y = framer.pop();
    left.push_back(y.left);
    right.push_back(y.right);
  }
  EXPECT_NEAR(cents(spectralPeak(left, 8192, left.size() - 8192, kRate).hz, 400.0),
              1200.0 * std::log2(1.5), 5.0);
  double leftPower = 0.0, rightPower = 0.0;
  for (std::size_t i = 8192; i < left.size(); ++i) {
    leftPower += left[i] * left[i];
    rightPower += right[i] * right[i];
  }
  EXPECT_LT(10.0 * std::log10(rightPower / leftPower + 1e-30), -120.0);
}

TEST(StereoPitchCorrectorEngine, EqualChannelsStayTogether) {
  StereoPitchCorrectorEngine corrector(kN, kH);
  corrector.setRatio(0.8f);
  StereoOverlapAddFramer framer(
      [&corrector](const DSP::StereoSample* in, DSP::StereoSample* out, int n) {
        corrector.processFrame(in, out, n);
      },
      kN, kH, 4);
  const auto a = sine(350.0, 44100), b = sine(1230.0, 44100, 0.2f);
  double difference = 0.0, level = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    framer.push({a[i] + b[i], a[i] + b[i]});
    const auto y = framer.pop();
    if (i < 8192) continue;
    difference += (y.left - y.right) * (y.left - y.right);
    level += y.left * y.left;
  }
  // The loud components share their phases; only bins far below them may
  // be reached along different paths in the two channels.
  EXPECT_LT(10.0 * std::log10(difference / level + 1e-30), -40.0);
}

TEST(PitchCorrectionRealtime, ProcessingAllocatesNothingAfterTheFirstBlock) {
  constexpr int kBlock = 512;
  const auto x = sine(220.0, 40 * kBlock);
  MonoPitchShifter mono(kN, kH, true);
  mono.setRatio(1.12f);
  StereoPitchCorrectorEngine corrector(kN, kH);
  corrector.setRatio(0.9f);
  StereoOverlapAddFramer framer(
      [&corrector](const DSP::StereoSample* in, DSP::StereoSample* out, int n) {
        corrector.processFrame(in, out, n);
      },
      kN, kH, 4);
  std::vector<float> y(kBlock);
  const auto block = [&](int b) {
    const kivocore::span<const float> in(x.data() + b * kBlock, kBlock);
    mono.process(in, y);
    for (float v : in) {
      framer.push({v, -v});
      (void)framer.pop();
    }
  };
  block(0);
  MusicDSP::Testing::AllocationCounter counter;
  for (int b = 1; b < 40; ++b) block(b);
  EXPECT_EQ(counter.stop(), 0u);
}

}  // namespace
}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
