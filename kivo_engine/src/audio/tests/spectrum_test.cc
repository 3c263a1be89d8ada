/*
 * Checks Spectrum and RealFft against independent references: a double-precision DFT, sox,
 * hand-built padding and the original samples. A Spectrum is built from transform size, hop,
 * window length, pad type and window code; NumFrames and NumBins then size the matrices that
 * Forward or ForwardFrames fill, and InverseFrames turns those back into samples. RunStft wraps
 * the forward half for most of the tests. Refused settings show up as log records, valid() being
 * false, zero frames or a false return, and log captures start before the call whose message they
 * check.
 */
#include "kivo_engine/src/audio/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common_util/testing/forked_child.h"
#include "kivo_engine/src/audio/real_fft.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// One forward result; real and imag stay empty when the parts were not asked for.
struct Stft {
  MatrixFloat magnitude, real, imag;
  int frames = 0;
};

// Sizes the matrices from the object's own counts before calling Forward. The check is an EXPECT
// because a gtest ASSERT cannot be used in a function that returns a value.
Stft RunStft(Spectrum& spectrum, const std::vector<float>& x, bool parts = true) {
  Stft s;
  s.frames = spectrum.NumFrames(static_cast<int>(x.size()));
  s.magnitude.Resize(s.frames, spectrum.NumBins());
  if (parts) {
    s.real.Resize(s.frames, spectrum.NumBins());
    s.imag.Resize(s.frames, spectrum.NumBins());
  }
  EXPECT_TRUE(spectrum.Forward(x.data(), static_cast<int>(x.size()), s.magnitude, s.real, s.imag,
                               s.frames, spectrum.NumBins()));
  return s;
}

TEST(SpectrumTest, FrameAndBinCounts) {
  // Types 0 and 1 give n / hop + 1, so 16000 / 160 + 1 = 101. Type 2 gives (n - fft) / hop + 1
  // with division towards zero: 400 samples give -112 / 160 + 1 = 1 frame although they are fewer
  // than 512, and 300 give -1 + 1 = 0. Type 3 rounds n / hop up: 1000 / 256 becomes 4.
  const struct {
    int pad, n, fft, hop, frames;
  } cases[] = {
      {0, 16000, 512, 160, 101}, {1, 16000, 512, 160, 101}, {0, 0, 512, 160, 1},
      {2, 512, 512, 160, 1},     {2, 400, 512, 160, 1},     {2, 300, 512, 160, 0},
      {2, 1000, 512, 160, 4},    {3, 1000, 1024, 256, 4},   {3, 1024, 1024, 256, 4},
      {3, 0, 1024, 256, 0},
  };
  for (const auto& c : cases) {
    const Spectrum spectrum(c.fft, c.hop, 0, c.pad, 0);
    EXPECT_EQ(spectrum.NumFrames(c.n), c.frames) << c.pad << " " << c.n;
    EXPECT_EQ(spectrum.NumBins(), c.fft / 2 + 1);
  }
}

TEST(SpectrumTest, CentredFrameZeroSitsOnTheFirstSample) {
  // An impulse at sample 0 lands at frame 0's centre (256 zeros before it):
  // with a rectangular window its spectrum alternates in sign per bin.
  Spectrum spectrum(512, 160, 0, kPadCenterZeros, kWindowRect);
  std::vector<float> x(16000, 0.0f);
  x[0] = 1.0f;
  const Stft s = RunStft(spectrum, x);
  ASSERT_EQ(s.frames, 101);
  // An impulse 256 samples into a 512-point frame has the phase factor e^(-i pi k), which is 1 for
  // even and -1 for odd bins with no imaginary part. Bins 0 and 256 cover both ends of the range.
  for (int k : {0, 1, 2, 255, 256}) {
    EXPECT_NEAR(s.real.At(0, k), k % 2 == 0 ? 1.0f : -1.0f, 1e-6f) << k;
    EXPECT_NEAR(s.imag.At(0, k), 0.0f, 1e-6f) << k;
  }
  // Frame 1 starts at padded sample 160 and does not reach the impulse.
  EXPECT_NEAR(s.magnitude.At(1, 0), 1.0f, 1e-6f);
  // Frame 2 starts at padded sample 320, past the impulse at 256, while frame 1 spans 160 to 671
  // and still contains it.
  EXPECT_NEAR(s.magnitude.At(2, 0), 0.0f, 1e-6f);
}

TEST(SpectrumTest, FrameOptionsRoundTheWindowUpToTheTransformSize) {
  const FrameOptions pow_hann(0.0f, 0.97f, true, kWindowPowHann);
  kivo_test::LogCapture capture;
  Spectrum spectrum(400, 160, 400, 0, 0, &pow_hann);
  const auto records = capture.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "INFO");
  EXPECT_EQ(records[0].body, "Roundup window_len is larger than fft_len (512 v.s 400).\n");
  // The transform is 512 points, giving 257 bins, but frames are still counted by the 400-sample
  // window and without padding: (16000 - 400) / 160 + 1 = 98.
  EXPECT_EQ(spectrum.NumBins(), 257);
  EXPECT_EQ(spectrum.NumFrames(399), 0);
  EXPECT_EQ(spectrum.NumFrames(400), 1);
  EXPECT_EQ(spectrum.NumFrames(16000), 98);

  // A constant frame: the mean removal leaves nothing to transform.
  std::vector<float> dc(800, 0.25f);
  const Stft s = RunStft(spectrum, dc);
  ASSERT_EQ(s.frames, 3);
  for (int k = 0; k < 257; ++k) EXPECT_NEAR(s.magnitude.At(1, k), 0.0f, 1e-5f);
}

TEST(SpectrumTest, RefusesSettingsThatCannotFrame) {
  // The sizes 400, 160, 400 were accepted above with kWindowPowHann; with these options the same
  // sizes are refused.
  const FrameOptions hann(0.0f, 0.0f, false, kWindowHann);
  // A null log means that some record must appear, whatever its text.
  const struct {
    int fft, hop, window_len, window;
    const FrameOptions* options;
    const char* log;
  } cases[] = {
      // The rounded window of a window_len-wide code would not fit the frame.
      {400, 160, 400, 0, &hann, "Roundup window_len is larger than fft_len (512 v.s 400).\n"},
      {512, 160, 200, 0, &hann, nullptr},   // the transform is smaller than the frame
      {512, 160, 600, kWindowHann, nullptr, nullptr},
      {511, 160, 0, kWindowHann, nullptr, nullptr},  // odd transform size
      {512, 0, 0, kWindowHann, nullptr, nullptr},
      {0, 160, 0, kWindowHann, nullptr, nullptr},
      // Frames no audio model uses: the window alone would take 16 GiB
      // (a music model's fft_len of 2^31 - 1 reached it).
      {2147483646, 512, 1024, kWindowHann, nullptr, nullptr},
      {1024, 512, 2147483647, kWindowRect, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // In a child bounded to 512 MB: settings that were taken again would
    // otherwise take the machine's memory before the test could fail.
    const kivo_test::BoundedRun run = kivo_test::RunWithMemoryBound(size_t{512} << 20, [&] {
      // The capture belongs inside the lambda because the constructor logs in the child. An ASSERT
      // in here leaves the lambda alone, so the parent still has to check run afterwards.
      kivo_test::LogCapture capture;
      Spectrum spectrum(c.fft, c.hop, c.window_len, 0, c.window, c.options);
      const auto records = capture.Take();
      ASSERT_FALSE(records.empty()) << c.fft << " " << c.window_len;
      if (c.log != nullptr) {
        EXPECT_EQ(records[0].body, c.log);
      }
      EXPECT_FALSE(spectrum.valid());
      EXPECT_EQ(spectrum.NumFrames(16000), 0);
      std::vector<float> x(16000, 0.5f);
      // Even a request for a single row and bin has to fail on an object that is not valid.
      MatrixFloat m(1, 1), empty;
      EXPECT_FALSE(spectrum.Forward(x.data(), 16000, m, empty, empty, 1, 1));
    });
    EXPECT_FALSE(run.exceeded) << c.fft << " " << c.window_len;
    EXPECT_TRUE(run.passed()) << c.fft << " " << c.window_len << ": status " << run.status;
  }
}

TEST(SpectrumTest, UnknownPadOrWindowCodes) {
  std::vector<float> x(4000, 0.5f);
  {
    // An unknown pad type is reported by Forward, so the capture starts after construction; the
    // call fails and the magnitudes stay 0.
    Spectrum spectrum(512, 160, 0, 5, kWindowHann);
    EXPECT_EQ(spectrum.NumFrames(4000), 0);
    MatrixFloat magnitude(1, 257), empty;
    kivo_test::LogCapture capture;
    EXPECT_FALSE(spectrum.Forward(x.data(), 4000, magnitude, empty, empty, 1, 257));
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"wrong pad type: 5.\n"});
    EXPECT_EQ(magnitude.At(0, 0), 0.0f);
  }
  // An unknown window code is handled differently: the constructor warns, Forward still succeeds
  // and the output is zero. Frame 3 lies wholly inside the constant 0.5 signal, so its bin 0 would
  // be far from 0 under a real window.
  kivo_test::LogCapture capture;
  Spectrum spectrum(512, 160, 0, 0, 9);
  const auto records = capture.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "WARNING");
  EXPECT_EQ(records[0].body, "no support window type: 9\n");
  const Stft s = RunStft(spectrum, x);
  EXPECT_EQ(s.magnitude.At(3, 0), 0.0f);
}

TEST(SpectrumTest, ForwardComputesOnlyTheRowsAndMatricesAsked) {
  Spectrum spectrum(256, 64, 0, kPadCenterReflect, kWindowPeriodicHann);
  std::vector<float> x(2048);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05f * i);
  // 2048 / 64 + 1 = 33 rows are available but 10 are requested, so row 9 is the last one written.
  MatrixFloat magnitude(33, 129), real(33, 129), empty;
  ASSERT_TRUE(spectrum.Forward(x.data(), 2048, magnitude, real, empty, 10, 129));
  // 0.05 radians a sample falls on bin 0.05 * 256 / (2 pi) = 2.04, so bin 2 carries the tone.
  EXPECT_GT(magnitude.At(9, 2), 1.0f);
  EXPECT_EQ(magnitude.At(10, 2), 0.0f);
  // Real parts are not written when the imaginary matrix is empty. Mirroring makes frame 0
  // symmetric about its centre, so its true real parts could not all be 0.
  for (int k = 0; k < 129; ++k) EXPECT_EQ(real.At(0, k), 0.0f);
}

TEST(RealFftTest, OddSizesAreRefused) {
  RealFft odd(511, true);
  EXPECT_FALSE(odd.valid());
  std::vector<float> x(511, 1.0f);
  std::vector<double> w(511, 1.0);
  EXPECT_FALSE(odd.Forward(x.data(), w.data(), 0));
  RealFft even(512, false);
  EXPECT_TRUE(even.valid());
  // 513 is more than the transform's 512 points and is refused; 511, the length of x and w, is
  // accepted.
  EXPECT_FALSE(even.Forward(x.data(), w.data(), 513));
  EXPECT_TRUE(even.Forward(x.data(), w.data(), 511));
}

TEST(SpectrumSpeechTest, PowerSpectrogramMatchesADoubleDft) {
  std::string why;
  const std::vector<float> speech = kivo_test::Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;
  Spectrum spectrum(512, 160, 0, kPadCenterReflect, kWindowPeriodicHann);
  const Stft s = RunStft(spectrum, speech, false);
  const int n = static_cast<int>(speech.size());
  ASSERT_EQ(s.frames, n / 160 + 1);
  // 256 mirrored samples on each side, so frame f starts at padded sample f * 160, as in the
  // centred transform under test.
  std::vector<float> padded(static_cast<size_t>(n) + 512);
  ReflectPad(speech.data(), padded.data(), n, n + 512);
  int compared = 0;
  for (int f = 0; f < s.frames; f += 7) {
    std::vector<double> frame(512);
    for (int i = 0; i < 512; ++i) {
      // Dividing by 512 rather than 511 makes the window periodic, matching kWindowPeriodicHann.
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / 512.0);
      frame[i] = static_cast<double>(padded[static_cast<size_t>(f) * 160 + i]) * w;
    }
    const std::vector<double> reference = kivo_test::DftPower(frame);
    // The peak sets the error floor: for a peak power of 1, a bin at 1e-7 may be off by 1e-4 *
    // 1e-5 = 1e-9.
    double peak = 0;
    for (double p : reference) peak = std::max(peak, p);
    for (int k = 0; k < 257; ++k) {
      const double ours = static_cast<double>(s.magnitude.At(f, k)) * s.magnitude.At(f, k);
      // Relative per bin; bins more than 50 dB under the frame's peak are
      // at float resolution and are held to that floor instead.
      EXPECT_LE(std::fabs(ours - reference[k]), 1e-4 * std::max(reference[k], 1e-5 * peak))
          << "frame " << f << " bin " << k;
      ++compared;
    }
  }
  // Fails the test if the loops compared nothing.
  EXPECT_GT(compared, 0);
}

TEST(SpectrumSpeechTest, FrameEnergyOfNoiseBurstsMatchesSoxStat) {
  if (!kivo_test::SoxAvailable()) GTEST_SKIP() << "sox is not installed";
  const std::string wav = kivo_test::ScratchFile("bursts.wav");
  // Each burst is 0.05 s of noise and 0.45 s of silence, 8000 samples in total, and three repeats
  // make four bursts. The noise lasts 800 samples, so a 512-sample frame at a burst's start holds
  // noise alone, and a hop of 8000 lands on the next start.
  const std::string make = "sox -n -r 16000 -c 1 -b 16 '" + wav +
                           "' synth 0.05 noise gain -6 pad 0 0.45 repeat 3 >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const kivo_test::WavSamples bursts = kivo_test::ReadPcm16Wav(wav);
  ASSERT_TRUE(bursts.readable);
  // One 512-sample frame at the start of every burst, rectangular window:
  // by Parseval the bins give the frame's energy.
  Spectrum spectrum(512, 8000, 0, kPadNone, kWindowRect);
  const Stft s = RunStft(spectrum, bursts.samples, false);
  ASSERT_EQ(s.frames, 4);
  for (int f = 0; f < s.frames; ++f) {
    double energy = 0;
    for (int k = 0; k < 257; ++k) {
      const double p = static_cast<double>(s.magnitude.At(f, k)) * s.magnitude.At(f, k);
      // Bins 1 to 255 stand for themselves and their mirrored negative frequencies, so they count
      // twice; bins 0 and 256 have no mirror.
      energy += (k == 0 || k == 256) ? p : 2 * p;
    }
    // The first division by 512 turns the bin sum into the frame's energy, the second turns that
    // into the mean square.
    const double rms = std::sqrt(energy / 512.0 / 512.0);
    // The s suffix makes trim count in samples, which picks out the same 512 samples as frame f.
    // sox prints stat on stderr, hence the redirect into the pipe.
    const std::string stat = "sox '" + wav + "' -n trim " + std::to_string(f * 8000) +
                             "s 512s stat 2>&1";
    FILE* pipe = popen(stat.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    // Stays -1 if no line matches, which the ASSERT_GT below catches before the logarithm is
    // taken.
    double sox_rms = -1;
    while (fgets(line, sizeof line, pipe) != nullptr) {
      if (std::sscanf(line, "RMS amplitude: %lf", &sox_rms) == 1) break;
    }
    pclose(pipe);
    ASSERT_GT(sox_rms, 0) << "no RMS line from sox stat";
    // 0.1 dB allows a difference of about 1.2 % in amplitude.
    EXPECT_NEAR(20 * std::log10(rms), 20 * std::log10(sox_rms), 0.1) << "burst " << f;
  }
}

TEST(SpectrumSpeechTest, InverseFramesRestoreTheSignal) {
  std::string why;
  std::vector<float> speech = kivo_test::Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;
  speech.resize(std::min<size_t>(speech.size(), 12000));
  const int n = static_cast<int>(speech.size());
  const int fft = 512;
  for (int window = 0; window <= 5; ++window) {
    for (int hop : {fft / 2, fft / 4}) {
      Spectrum spectrum(fft, hop, 0, kPadCenterZeros, window);
      const Stft s = RunStft(spectrum, speech);
      // Filled with 7 so that a sample the inverse fails to write shows up as a large error.
      std::vector<float> out(static_cast<size_t>(n) + fft, 7.0f);
      ASSERT_TRUE(spectrum.InverseFrames(s.real, s.imag, out.data(), static_cast<int>(out.size()),
                                         s.frames, spectrum.NumBins(), true));
      // The padded input sits at fft / 2; compare where the summed squared
      // window of the covering frames is well above the cut-off.
      const std::vector<double>& w = spectrum.Window();
      float worst = 0;
      for (int i = 0; i < n; ++i) {
        const int p = fft / 2 + i;
        // Sums the squared window over the frames that reach p. At hop 256, p = 256 is offset 256
        // of frame 0 and offset 0 of frame 1.
        double coverage = 0;
        for (int f = 0; f < s.frames; ++f) {
          const int at = p - f * hop;
          if (at >= 0 && at < fft) coverage += w[at] * w[at];
        }
        if (coverage < 1e-2) continue;
        worst = std::max(worst, std::fabs(out[p] - speech[i]));
      }
      EXPECT_LT(worst, 1e-5f) << "window " << window << " hop " << hop;
    }
  }
}

TEST(SpectrumTest, InverseOfMagnitudeAndPhaseEqualsInverseOfParts) {
  Spectrum spectrum(128, 32, 0, kPadCenterZeros, kWindowPeriodicHann);
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.1f * i) + 0.3f * std::cos(0.7f * i);
  const Stft s = RunStft(spectrum, x);
  MatrixFloat phase(s.frames, spectrum.NumBins());
  for (int f = 0; f < s.frames; ++f) {
    for (int k = 0; k < spectrum.NumBins(); ++k) phase.At(f, k) = std::atan2(s.imag.At(f, k), s.real.At(f, k));
  }
  std::vector<float> a(1128), b(1128);
  // The last argument tells InverseFrames how to read the two matrices: true for real and
  // imaginary parts, false for magnitude and phase. Both must restore x, whose sample 0 sits at
  // 64, half the transform.
  ASSERT_TRUE(spectrum.InverseFrames(s.real, s.imag, a.data(), 1128, s.frames, 65, true));
  ASSERT_TRUE(spectrum.InverseFrames(s.magnitude, phase, b.data(), 1128, s.frames, 65, false));
  for (int i = 64; i < 1064; ++i) {
    EXPECT_NEAR(a[i], x[i - 64], 1e-5f) << i;
    EXPECT_NEAR(b[i], x[i - 64], 1e-5f) << i;
  }
  // Frame-options transforms larger than the frame cannot be inverted.
  const FrameOptions pow_hann(0.0f, 0.0f, false, kWindowPowHann);
  // Takes up the message about the rounded window that the next constructor logs.
  kivo_test::LogCapture quiet;
  Spectrum kaldi(400, 160, 400, 0, 0, &pow_hann);
  std::vector<float> out(800, 3.0f);
  EXPECT_FALSE(kaldi.InverseFrames(s.real, s.imag, out.data(), 800, 2, 65, true));
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The padded signal each pad type frames, built here from its definition.
std::vector<double> PaddedReference(const std::vector<float>& x, int pad, int fft, int hop) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out;
  if (pad == kPadCenterZeros || pad == kPadCenterReflect) {
    out.assign(static_cast<size_t>(n + fft), 0.0);
    for (int i = 0; i < n + fft; ++i) {
      int j = i - fft / 2;
      if (pad == kPadCenterReflect) {
        // Mirrors without repeating the edge sample: -1 maps to 1 and n to n - 2. One fold at each
        // end is enough while the margin of fft / 2 is smaller than n; here it is 128 against
        // 1100.
        if (j < 0) j = -j;
        if (j >= n) j = 2 * (n - 1) - j;
      }
      if (j >= 0 && j < n) out[i] = x[j];
    }
  } else {
    // For 1100 samples, a frame of 256 and a hop of 96, kPadNone gives 844 / 96 + 1 = 9 frames and
    // the other type 1195 / 96 = 12.
    const int frames = pad == kPadNone ? (n - fft) / hop + 1 : (n + hop - 1) / hop;
    // Twelve frames need 11 * 96 + 256 = 1312 samples, so 212 zeros follow the signal; nine frames
    // end at 1024 and the length stays 1100.
    out.assign(static_cast<size_t>(std::max(n, (frames - 1) * hop + fft)), 0.0);
    for (int i = 0; i < n; ++i) out[i] = x[i];
  }
  return out;
}

TEST(SpectrumTest, EveryPadTypeFramesItsPaddedSignal) {
  std::vector<float> x(1100);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.013f * i * (1 + i % 5)) + 0.1f;
  const int fft = 256, hop = 96;
  for (int pad = 0; pad <= 3; ++pad) {
    // A rectangular window leaves the frame unchanged, so its DFT power can be compared directly
    // and a difference points to the padding or the framing.
    Spectrum spectrum(fft, hop, 0, pad, kWindowRect);
    const Stft s = RunStft(spectrum, x, false);
    const std::vector<double> padded = PaddedReference(x, pad, fft, hop);
    ASSERT_GT(s.frames, 0);
    for (int f = 0; f < s.frames; ++f) {
      const std::vector<double> frame(padded.begin() + f * hop, padded.begin() + f * hop + fft);
      const std::vector<double> power = kivo_test::DftPower(frame);
      for (int k = 0; k < fft / 2 + 1; k += 3) {
        const double ours = s.magnitude.At(f, k);
        // The absolute 1e-6 covers bins whose reference power is close to 0.
        EXPECT_NEAR(ours * ours, power[k], 1e-4 * power[k] + 1e-6) << pad << " " << f << " " << k;
      }
    }
  }
}

// A stretch of frames at a time gives the whole signal's frames bit for bit,
// for every padding, signals shorter than a frame and one of one sample
// (whose mirrored margins repeat it), hops above the frame length, and
// stretches that start and end anywhere; ranges past the last frame are
// refused.
TEST(SpectrumTest, FramesAStretchAtATimeAsTheWholeSignalGivesThem) {
  for (const int n : {1, 5, 300, 1100}) {
    std::vector<float> x(static_cast<size_t>(n));
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.013f * i * (1 + i % 5)) + 0.1f;
    for (int pad = 0; pad <= 3; ++pad) {
      for (const int hop : {96, 300}) {
        Spectrum whole(256, hop, 0, pad, kWindowHann);
        const Stft s = RunStft(whole, x);
        // A separate object, used for one stretch after another, so that anything it carried over
        // between calls would show as a difference from the single pass.
        Spectrum stretches(256, hop, 0, pad, kWindowHann);
        for (const int step : {1, 3, 7}) {
          for (int first = 0; first < s.frames; first += step) {
            // The last stretch may be shorter: 12 frames in steps of 7 come as 7 and then 5.
            const int count = std::min(step, s.frames - first);
            MatrixFloat mag(count, 129), real(count, 129), imag(count, 129);
            ASSERT_TRUE(stretches.ForwardFrames(x.data(), n, first, count, mag, real, imag, 129));
            for (int t = 0; t < count; ++t) {
              for (int b = 0; b < 129; ++b) {
                ASSERT_EQ(mag.At(t, b), s.magnitude.At(first + t, b))
                    << n << " " << pad << " " << hop << " " << first + t << " " << b;
                ASSERT_EQ(real.At(t, b), s.real.At(first + t, b));
                ASSERT_EQ(imag.At(t, b), s.imag.At(first + t, b));
              }
            }
          }
        }
        MatrixFloat mag(2, 129), none;
        // Starting on the last frame and asking for two runs one past the end; the next call
        // starts before frame 0.
        EXPECT_FALSE(stretches.ForwardFrames(x.data(), n, s.frames - 1, 2, mag, none, none, 129));
        EXPECT_FALSE(stretches.ForwardFrames(x.data(), n, -1, 1, mag, none, none, 129));
      }
    }
  }
}

TEST(SpectrumTest, FrameOptionsPreprocessEachFrameBeforeTheWindow) {
  const FrameOptions options(0.0f, 0.97f, true, kWindowPowHann);
  kivo_test::LogCapture quiet;
  Spectrum spectrum(400, 160, 400, 0, 0, &options);
  std::vector<float> x(1200);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.4f + 0.3f * std::sin(0.05f * i + 0.0004f * i * i);
  const Stft s = RunStft(spectrum, x, false);
  ASSERT_EQ(s.frames, 6);
  for (int f = 0; f < s.frames; ++f) {
    // Rebuilds the preprocessing in double, in this order: mean removal, pre-emphasis, window,
    // then zeros up to the transform size. Another order would give different spectra.
    std::vector<double> frame(400);
    double mean = 0;
    for (int i = 0; i < 400; ++i) mean += x[f * 160 + i];
    mean /= 400;
    for (int i = 0; i < 400; ++i) frame[i] = x[f * 160 + i] - mean;
    // Runs from the end so that frame[i - 1] still holds its value from before pre-emphasis when
    // it is subtracted.
    for (int i = 399; i > 0; --i) frame[i] -= 0.97 * frame[i - 1];
    // Sample 0 has no predecessor and uses itself, keeping 0.03 of its value. It comes last
    // because frame[1] needs the unchanged one.
    frame[0] -= 0.97 * frame[0];
    // Dividing by 399 makes the Hann window symmetric, 0 at both ends, before it is raised to the
    // power 0.85.
    for (int i = 0; i < 400; ++i) frame[i] *= std::pow(0.5 - 0.5 * std::cos(2 * M_PI * i / 399), 0.85);
    frame.resize(512, 0.0);
    const std::vector<double> power = kivo_test::DftPower(frame);
    double peak = 0;
    for (double p : power) peak = std::max(peak, p);
    for (int k = 0; k < 257; ++k) {
      const double ours = static_cast<double>(s.magnitude.At(f, k)) * s.magnitude.At(f, k);
      EXPECT_NEAR(ours, power[k], 1e-4 * std::max(power[k], 1e-5 * peak)) << f << " " << k;
    }
  }
}

TEST(SpectrumTest, InverseIntoAShortBufferCompletesTheLastFrameThatFits) {
  Spectrum spectrum(128, 32, 0, kPadCenterZeros, kWindowPeriodicHann);
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(0.2f * i);
  const Stft s = RunStft(spectrum, x);
  // Room for frames 0 .. 19 only (19 x 32 + 128 = 736 samples used).
  std::vector<float> out(750, 9.0f);
  // The matrices hold 1000 / 32 + 1 = 32 frames; frame 20 would end at 768, past the buffer's 750,
  // yet the call succeeds with those that fit.
  ASSERT_TRUE(spectrum.InverseFrames(s.real, s.imag, out.data(), 750, s.frames, 65, true));
  // The last frame's tail is final too (only its fading window edge, where
  // the squared window drops under the cut-off, is 0).
  for (int p = 64 + 32; p < 720; ++p) {
    ASSERT_NEAR(out[p], x[p - 64], 1e-5f) << p;
  }
  // Beyond the last written frame the buffer is cleared, so the initial 9 does not survive.
  for (int p = 736; p < 750; ++p) EXPECT_EQ(out[p], 0.0f) << p;
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The four-at-a-time magnitudes equal the scalar formula bit for bit, over
// every count (a tail of one to three bins) and both forms.
TEST(RealFftTest, MagnitudesOfBinsEqualTheScalarFormula) {
  std::vector<float> bins(2 * 37);
  for (size_t i = 0; i < bins.size(); ++i) {
    // Scales each fifth value down to about 1e-20, whose square is below the normal float range.
    // Multiples of 5 are never adjacent, so a bin has at most one such part.
    bins[i] = std::sin(0.7f * static_cast<float>(i)) * (i % 5 == 0 ? 1e-20f : 3.0f);
  }
  for (const bool squared : {false, true}) {
    for (int count = 0; count <= 37; ++count) {
      // The extra element keeps its -1 unless the function writes past count, as a four-wide store
      // in the tail would.
      std::vector<float> out(static_cast<size_t>(count) + 1, -1.0f);
      RealFft::MagnitudesOfBins(bins.data(), count, out.data(), squared);
      for (int k = 0; k < count; ++k) {
        const float re = bins[2 * k], im = bins[2 * k + 1];
        const float m = std::sqrt(re * re + im * im);
        // The squared form is the rounded root multiplied by itself, which can differ in the last
        // bit from re * re + im * im.
        ASSERT_EQ(out[static_cast<size_t>(k)], squared ? m * m : m) << count << " " << k;
      }
      EXPECT_EQ(out[static_cast<size_t>(count)], -1.0f);
    }
  }
}

}  // namespace
}  // namespace kivo
