/*
 * Checks MelFeature by working out its results a second way, from linear energies and the scaling
 * formulas, from SpectrumProcessor with MelFilterBank, or from MelSpectrum one row at a time.
 * Samples enter through Process as a whole signal or through ProcessOneFrame one window at a time,
 * and GetOutput then holds the rows of the latest call. Tests that compare the two paths use
 * kPadNone, so that window f starts exactly at sample f times the hop. The signals are synthetic
 * and repeatable except in the speech test, which skips itself when no audio can be had. The last
 * test feeds broken samples and lengths.
 */
#include "kivo_engine/src/audio/mel_feature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// Two sines, the second slowly rising in pitch, with 1200 samples of silence from n / 2 on. With a
// 512-sample window and a hop of 160, at least four whole windows fit inside the silence, so some
// frames have no energy at all.
std::vector<float> TestSignal(int n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The product starts with a float, so i * i is never formed as an int; the long signal of the
    // stretch test has indices whose square would overflow one.
    x[i] = 0.3f * std::sin(0.07f * i) + 0.2f * std::sin(0.9f * i + 0.002f * i * i / 100.0f);
  }
  // A silent stretch makes zero-ish mel values for the floor and clamp forms.
  for (int i = n / 2; i < n / 2 + 1200 && i < n; ++i) x[i] = 0.0f;
  return x;
}

// Linear mel energies of the same settings, for the scaling formulas.
MatrixFloat LinearMel(const MelConfig& base, const std::vector<float>& x, int pad) {
  // The copy keeps the caller's band count, edges and scale and turns off only the log. The window
  // of 512 and hop of 160 below are fixed, so a caller must use the same framing for its frames to
  // line up with these.
  MelConfig linear = base;
  linear.mel_use_log = false;
  MelFeature feature(512, 160, 0, pad, 1, 16000, linear);
  feature.Process(x.data(), static_cast<int>(x.size()));
  return feature.GetOutput();
}

TEST(MelFeatureTest, ScalingFormsFollowTheirFormulas) {
  const std::vector<float> x = TestSignal(8000);
  const struct {
    const char* name;
    float max_value, alpha, beta;
    double epsilon;
    bool clamp, duplicate;
  } cases[] = {
      {"additive natural log", -1.0f, 1.0f, 1.0f, 1e-5, false, false},
      {"power dB, clamp", -1.0f, 10.0f / std::log(10.0f), 1.0f, 1e-5, true, true},
      {"floor 1e-10 then additive", 1e-10f, 2.0f, 3.0f, 1e-6, false, true},
      {"floor 0.05 then clamp", 0.05f, 1.0f, 1.0f, 1e-5, true, false},
  };
  for (const auto& c : cases) {
    const MelConfig config(40, c.max_value, c.alpha, c.beta, c.epsilon, 0.0f, 0.0f, c.duplicate, 0,
                           true, true, c.clamp, true);
    MelFeature feature(512, 160, 0, 0, 1, 16000, config);
    feature.Process(x.data(), 8000);
    const MatrixFloat out = feature.GetOutput();
    const MatrixFloat linear = LinearMel(config, x, 0);
    // 8000 / 160 + 1 = 51: this padding gives one frame per hop and one more.
    ASSERT_EQ(out.NumRows(), 51) << c.name;
    ASSERT_EQ(out.NumCols(), 40) << c.name;
    EXPECT_EQ(feature.NumFrames(), 51);
    EXPECT_EQ(feature.FeatureDim(), 40);
    for (int f = 0; f < 51; ++f) {
      for (int m = 0; m < 40; ++m) {
        double v = linear.At(f, m);
        // In spite of its name, max_value is a lower bound, applied before epsilon; a negative
        // value leaves it out.
        if (c.max_value > 0) v = std::max(v, static_cast<double>(c.max_value));
        const double expected = c.clamp ? c.alpha * std::log(c.beta * std::max(v, c.epsilon))
                                        : c.alpha * std::log(c.beta * (v + c.epsilon));
        // The tolerance is absolute near 0 and relative for large values, since a log can pass
        // through 0 where a relative bound alone would shrink to nothing.
        ASSERT_NEAR(out.At(f, m), expected, 1e-5 * (1 + std::fabs(expected)))
            << c.name << " frame " << f << " band " << m;
      }
    }
  }
}

// Without the log, a band is the sum over the 257 bins of weight times squared magnitude. The test
// squares the magnitudes itself, so a feature that fed plain magnitudes to the bank would fail
// here.
TEST(MelFeatureTest, LinearEnergiesAreTheBankOverTheSquaredSpectrum) {
  const std::vector<float> x = TestSignal(5000);
  const MelConfig config(48, -1.0f, 1.0f, 1.0f, 1e-5, 100.0f, 7000.0f, true, 1, false, false,
                         false, false);
  MelFeature feature(512, 128, 0, kPadCenterReflect, 1, 16000, config);
  feature.Process(x.data(), 5000);
  const MatrixFloat mel = feature.GetOutput();
  SpectrumProcessor stft(512, 128, 0, kPadCenterReflect, 1);
  stft.Process(x.data(), 5000);
  const MatrixFloat magnitude = stft.GetOutput();
  // These settings repeat the config above in the bank's own argument order; change one and the
  // other must follow.
  const MelFilterBank bank(16000, 512, 48, 100.0f, 7000.0f, 1, false, false);
  ASSERT_EQ(mel.NumRows(), magnitude.NumRows());
  ASSERT_EQ(mel.NumCols(), 48);
  // Every third frame is enough, as each comparison costs a full sum over the bins.
  for (int f = 0; f < mel.NumRows(); f += 3) {
    for (int m = 0; m < 48; ++m) {
      double expected = 0;
      for (int b = 0; b < 257; ++b) {
        const double a = magnitude.At(f, b);
        expected += bank.Weights().At(b, m) * a * a;
      }
      // The 1e-9 keeps the bound above zero for silent frames, where the expected energy is 0.
      ASSERT_NEAR(mel.At(f, m), expected, 1e-4 * expected + 1e-9) << f << " " << m;
    }
  }
}

// Over more frames than one stretch, the stretched whole-signal features
// are bit for bit what the bank gives row by row over the whole signal's
// squared spectrum (the same products), with the log applied after.
TEST(MelFeatureTest, StretchesGiveTheWholeSignalsFeaturesBitForBit) {
  // At a hop of 64 this length gives 2 * kStretchFrames + 301 frames, so the features run past two
  // stretch boundaries whatever the constant is set to.
  const int n = (MelFeature::kStretchFrames * 2 + 300) * 64;
  const std::vector<float> x = TestSignal(n);
  for (const bool log : {false, true}) {
    const MelConfig config(40, -1.0f, 10.0f, 1.0f, 1e-5, 0.0f, 0.0f, true, 0, true, true, true,
                           log);
    MelFeature feature(256, 64, 0, kPadCenterReflect, 1, 16000, config);
    feature.Process(x.data(), n);
    const MatrixFloat mel = feature.GetOutput();
    SpectrumProcessor stft(256, 64, 0, kPadCenterReflect, 1);
    stft.Process(x.data(), n);
    MatrixFloat power = stft.GetOutput();
    for (int64_t c = 0; c < power.NumCols(); ++c) {
      for (int64_t r = 0; r < power.NumRows(); ++r) power.At(r, c) *= power.At(r, c);
    }
    MelSpectrum bank(16000, 256, 64, 0, kPadCenterReflect, 1, 40, 0.0f, 0.0f, 0, true, true, 0);
    MatrixFloat whole(static_cast<int>(power.NumRows()), 40);
    MatrixFloat row(1, static_cast<int>(power.NumCols()));
    // The row and the bank are reused, so each result is copied into whole before the next
    // ComputeFrame replaces it.
    for (int64_t f = 0; f < power.NumRows(); ++f) {
      for (int64_t b = 0; b < power.NumCols(); ++b) row.At(0, b) = power.At(f, b);
      bank.ComputeFrame(row);
      for (int64_t m = 0; m < 40; ++m) whole.At(f, m) = bank.Output().At(0, m);
    }
    ASSERT_GT(whole.NumRows(), 2 * MelFeature::kStretchFrames);
    ASSERT_EQ(mel.NumRows(), whole.NumRows());
    ASSERT_EQ(mel.NumCols(), whole.NumCols());
    for (int64_t m = 0; m < whole.NumCols(); ++m) {
      for (int64_t f = 0; f < whole.NumRows(); ++f) {
        float expected = whole.At(f, m);
        if (log) {
          // Exact equality depends on the order of types: the clamp compares in double, the result
          // is narrowed to float, and the log is the float overload. Beta is 1 and drops out. An
          // energy of 0 becomes 1e-5 and then about -115.13.
          expected = static_cast<float>(std::max(static_cast<double>(expected), 1e-5));
          expected = 10.0f * std::log(expected);
        }
        ASSERT_EQ(mel.At(f, m), expected) << log << " " << f << " " << m;
      }
    }
  }
}

// Both the clamped and the additive log must agree between the two paths, within a small tolerance
// and not bit for bit.
TEST(MelFeatureTest, ProcessOneFrameMatchesProcessFrameByFrame) {
  const std::vector<float> x = TestSignal(6000);
  for (bool clamp : {false, true}) {
    const MelConfig config(64, -1.0f, 1.0f, 1.0f, 1e-5, 0.0f, 0.0f, true, 0, true, true, clamp,
                           true);
    MelFeature whole(512, 160, 0, kPadNone, 1, 16000, config);
    whole.Process(x.data(), 6000);
    const MatrixFloat all = whole.GetOutput();
    // 5488 / 160 + 1 = 35 frames. The last starts at sample 5440 and ends at 5952, so the pointers
    // handed to the stream below stay inside x.
    ASSERT_EQ(all.NumRows(), (6000 - 512) / 160 + 1);
    MelFeature stream(512, 160, 0, kPadNone, 1, 16000, config);
    for (int f = 0; f < all.NumRows(); ++f) {
      stream.ProcessOneFrame(x.data() + f * 160, false);
      const MatrixFloat one = stream.GetOutput();
      ASSERT_EQ(one.NumRows(), 1);
      ASSERT_EQ(one.NumCols(), 64);
      for (int m = 0; m < 64; ++m) {
        ASSERT_NEAR(one.At(0, m), all.At(f, m), 1e-4 * (1 + std::fabs(all.At(f, m))))
            << "clamp " << clamp << " frame " << f << " band " << m;
      }
    }
    // One frame leaves its angle and spectrum readable too, with 512 / 2 + 1 = 257 bins.
    EXPECT_EQ(stream.GetAngle().NumCols(), 257);
    EXPECT_EQ(stream.GetSpectrum().NumCols(), 257);
  }
}

// The config turns the log off, which Process obeys and ProcessOneFrame does not. Its flag picks
// the form: true gives 10 log10 of the clamped energy, even though clamp is off here, and false
// gives alpha times ln of energy plus epsilon. An energy of 0.01 becomes -20 in the first and
// about -46.04 in the second.
TEST(MelFeatureTest, OneFrameIsAlwaysLogarithmicAndToDbUsesLog10) {
  const std::vector<float> x = TestSignal(512);
  const MelConfig config(32, -1.0f, 10.0f, 1.0f, 1e-5, 0.0f, 0.0f, true, 0, true, true, false,
                         false);
  MelFeature linear(512, 160, 0, kPadNone, 1, 16000, config);
  linear.Process(x.data(), 512);
  const MatrixFloat energies = linear.GetOutput();
  // Exactly one window of samples without padding gives one frame, the same one that
  // ProcessOneFrame sees.
  ASSERT_EQ(energies.NumRows(), 1);

  MelFeature frame(512, 160, 0, kPadNone, 1, 16000, config);
  frame.ProcessOneFrame(x.data(), true);
  const MatrixFloat db = frame.GetOutput();
  frame.ProcessOneFrame(x.data(), false);
  const MatrixFloat ln = frame.GetOutput();
  for (int m = 0; m < 32; ++m) {
    const double e = energies.At(0, m);
    const double expected_db = 10.0 * std::log10(std::max(e, 1e-5));
    EXPECT_NEAR(db.At(0, m), expected_db, 1e-3) << m;
    EXPECT_NEAR(ln.At(0, m), 10.0 * std::log(e + 1e-5), 1e-3) << m;
  }
}

// Process leaves no real and imaginary parts behind, so the angle is empty and a message is
// logged; ProcessOneFrame keeps them without any further call.
TEST(MelFeatureTest, AngleNeedsKeptParts) {
  const std::vector<float> x = TestSignal(4000);
  MelFeature feature(512, 160, 0, 0, 1, 16000, MelConfig());
  feature.Process(x.data(), 4000);
  // Capturing starts after Process, so the single message compared below comes from GetAngle.
  kivo_test::LogCapture capture;
  EXPECT_EQ(feature.GetAngle().NumRows(), 0);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{
                                  "You should call SetRealMagNeeded before ProcessOneFrame for "
                                  "angle data.\n"});
  EXPECT_EQ(feature.GetReal().NumRows(), 0);
  feature.ProcessOneFrame(x.data(), false);
  const MatrixFloat angle = feature.GetAngle();
  const MatrixFloat real = feature.GetReal();
  const MatrixFloat imag = feature.GetImag();
  ASSERT_EQ(angle.NumRows(), 1);
  ASSERT_EQ(angle.NumCols(), 257);
  for (int k = 0; k < 257; ++k) {
    // The cast selects the double atan2, so the reference is finer than the float result under
    // test.
    EXPECT_NEAR(angle.At(0, k), std::atan2(static_cast<double>(imag.At(0, k)), real.At(0, k)),
                1e-6);
  }
  feature.Reset();
  EXPECT_EQ(feature.GetOutput().NumRows(), 0);
}

TEST(MelFeatureSpeechTest, SpeechFramesStreamAsTheyProcess) {
  std::string why;
  const std::vector<float> speech = kivo_test::Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;
  const MelConfig config(80, 1e-10f, 10.0f / std::log(10.0f), 1.0f, 1e-10, 0.0f, 0.0f, true, 0,
                         true, true, true, true);
  MelFeature whole(512, 160, 0, kPadNone, 1, 16000, config);
  whole.Process(speech.data(), static_cast<int>(speech.size()));
  const MatrixFloat all = whole.GetOutput();
  ASSERT_GT(all.NumRows(), 50);
  MelFeature stream(512, 160, 0, kPadNone, 1, 16000, config);
  double worst = 0;
  // Starts below the lowest value the config can give: energies are held at 1e-10, which is -100
  // dB. Without the loudness check at the end, two outputs stuck at that floor would agree
  // perfectly and pass.
  float loudest = -1000;
  for (int f = 0; f < all.NumRows(); ++f) {
    stream.ProcessOneFrame(speech.data() + f * 160, false);
    const MatrixFloat one = stream.GetOutput();
    for (int m = 0; m < 80; ++m) {
      worst = std::max(worst, std::fabs(static_cast<double>(one.At(0, m)) - all.At(f, m)));
      loudest = std::max(loudest, all.At(f, m));
    }
  }
  EXPECT_LT(worst, 1e-3);  // dB
  EXPECT_GT(loudest, -40.0f);  // the voice is there
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// Only the output after the bad calls is checked: whatever they gave, later calls on good samples
// must be finite, so nothing may carry over between calls.
TEST(MelFeatureTest, NonFiniteSamplesStayInTheirCallAndBadLengthsGiveNoFrames) {
  std::vector<float> bad = TestSignal(2048);
  bad[100] = std::nanf("");
  bad[700] = INFINITY;
  // This one is finite, but its square, 1e60, is far beyond the float range of about 3.4e38.
  bad[1500] = 1e30f;
  const std::vector<float> good = TestSignal(2048);
  MelFeature feature(512, 160, 0, 0, 1, 16000, MelConfig(40, -1, 1, 1, 1e-5, 0, 0, true, 0, true,
                                                         true, true, true));
  feature.Process(bad.data(), 2048);
  feature.ProcessOneFrame(bad.data(), true);
  feature.Process(good.data(), 2048);
  const MatrixFloat after = feature.GetOutput();
  ASSERT_EQ(after.NumRows(), 2048 / 160 + 1);
  for (int f = 0; f < after.NumRows(); ++f) {
    for (int m = 0; m < 40; ++m) ASSERT_TRUE(std::isfinite(after.At(f, m))) << f << " " << m;
  }
  feature.ProcessOneFrame(good.data(), false);
  for (int m = 0; m < 40; ++m) EXPECT_TRUE(std::isfinite(feature.GetOutput().At(0, m)));

  // The frame just processed left one row, so an empty output shows that a refused length clears
  // the old result and does not leave it standing.
  feature.Process(good.data(), -5);
  EXPECT_EQ(feature.GetOutput().NumRows(), 0);
  feature.Process(nullptr, 100);
  EXPECT_EQ(feature.NumFrames(), 0);
}

}  // namespace
}  // namespace kivo
