// The F0 core through its handle functions: when pairs come and with which
// times, what tones, voices, noise and silence read, the sample forms and
// the refusals.
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detection_core.h"

#include <aubio/aubio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio_effect/src/audio_algorithm/f0_detection/tests/f0_test_signals.h"

namespace {

using f0_test::Harmonics;
using f0_test::Tone;

// The pairs' frames lag this many hops behind them.
constexpr size_t kDelay = 3;
const std::vector<double> kSaw8 = {0.4, 0.2, 0.133, 0.1, 0.08, 0.067, 0.057, 0.05};

struct Core {
  explicit Core(int32_t rate) { EXPECT_EQ(f0_detection_create(&core, rate, 45.0f, 650.0f), 0); }
  ~Core() { f0_detection_destroy(&core); }
  F0DetectionCore* core = nullptr;
};

// The f0 of every pair, the signal handed over in 10 ms blocks.
std::vector<float> F0Of(int32_t rate, const std::vector<float>& x) {
  Core f0(rate);
  std::vector<float> track;
  std::vector<TimedValue> out;
  const size_t block = static_cast<size_t>(rate / 100);
  for (size_t at = 0; at < x.size(); at += block) {
    const size_t n = std::min(block, x.size() - at);
    f0_detection_process(&f0.core, kivocore::span<const float>(x.data() + at, n), &out);
    for (const TimedValue& pair : out) track.push_back(pair.second);
  }
  return track;
}

double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(F0DetectionCoreTest, FirstPairAfterAFrameThenOneEvery20ms) {
  Core f0(16000);
  const size_t frame = f0.core->config().frameSize;
  const std::vector<float> x = Tone(220.0, 16000, frame + 3 * 320);
  const kivocore::span<const float> all(x);
  std::vector<TimedValue> out;
  EXPECT_EQ(f0_detection_process(&f0.core, all.first(frame - 1), &out), 2);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(f0_detection_process(&f0.core, all.subspan(frame - 1, 1), &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, 0.0f);
  EXPECT_EQ(f0_detection_process(&f0.core, all.subspan(frame, 319), &out), 2);
  EXPECT_EQ(f0_detection_process(&f0.core, all.subspan(frame + 319), &out), 0);
  ASSERT_EQ(out.size(), 3u);
  for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k].first, 0.02f * (k + 1), 1e-6f);
  EXPECT_EQ(f0_detection_process(&f0.core, kivocore::span<const float>(), &out), 2);
  EXPECT_TRUE(out.empty());
}

// Steady tones, pure and with eight harmonics, within half a cent on every
// frame after the tracker's delay, at each rate; silence has no pitch.
TEST(F0DetectionCoreTest, SteadyTonesWithinHalfACentAndSilenceNoPitch) {
  struct Case {
    int32_t rate;
    double hz;
  };
  for (const Case& c : {Case{16000, 110.0}, Case{16000, 440.0}, Case{22050, 220.0},
                        Case{24000, 98.0}, Case{32000, 330.0}, Case{44100, 196.0},
                        Case{44100, 440.0}, Case{48000, 146.8}, Case{48000, 41.2}}) {
    for (const std::vector<double>& amplitudes : {std::vector<double>{0.5}, kSaw8}) {
      const std::vector<float> track =
          F0Of(c.rate, Harmonics(c.hz, c.rate, static_cast<size_t>(c.rate) / 2, amplitudes));
      ASSERT_GT(track.size(), 15u) << c.rate;
      for (size_t k = 0; k < track.size(); ++k) {
        if (k < kDelay) {
          EXPECT_EQ(track[k], -1.0f) << c.rate;
        } else {
          ASSERT_GT(track[k], 0.0f) << c.rate << " " << c.hz << " frame " << k;
          EXPECT_LT(std::fabs(Cents(track[k], c.hz)), 0.5) << c.rate << " " << c.hz << " " << k;
        }
      }
    }
    for (float f0 : F0Of(c.rate, std::vector<float>(static_cast<size_t>(c.rate) / 4, 0.0f))) {
      EXPECT_EQ(f0, -1.0f) << c.rate;
    }
  }
}

// Every tone up to the highest pitch of its rate reads right; above it,
// nothing is reported, never the pitch of a multiple of the period (an
// octave or more low).
TEST(F0DetectionCoreTest, AboveTheHighestPitchNoPitchInsteadOfAnOctaveLow) {
  struct Case {
    int32_t rate;
    double hz;
    bool voiced;
  };
  // A soprano's top C and its vibrato (1100 Hz) read at every rate; they
  // read -1 at 22.05, 24, 44.1 and 48 kHz when the search stopped at 735 or
  // 800 Hz.
  for (const Case& c :
       {Case{16000, 560.0, true}, Case{16000, 1000.0, true}, Case{16000, 1100.0, true},
        Case{16000, 1400.0, false}, Case{32000, 1100.0, true}, Case{22050, 1000.0, true},
        Case{22050, 1100.0, true}, Case{22050, 1300.0, false}, Case{24000, 1100.0, true},
        Case{44100, 700.0, true}, Case{44100, 1000.0, true}, Case{44100, 1100.0, true},
        Case{44100, 1300.0, false}, Case{44100, 2000.0, false}, Case{48000, 1000.0, true},
        Case{48000, 1100.0, true}, Case{48000, 1300.0, false}}) {
    const size_t n = static_cast<size_t>(c.rate) / 3;
    for (const std::vector<double>& amplitudes : {std::vector<double>{0.5}, kSaw8}) {
      std::vector<double> below;  // no harmonic above the Nyquist frequency
      for (size_t k = 0; k < amplitudes.size() && (k + 1) * c.hz < 0.45 * c.rate; ++k) {
        below.push_back(amplitudes[k]);
      }
      const std::vector<float> track = F0Of(c.rate, Harmonics(c.hz, c.rate, n, below));
      ASSERT_GT(track.size(), 8u);
      for (size_t k = kDelay; k < track.size(); ++k) {
        if (c.voiced) {
          ASSERT_GT(track[k], 0.0f) << c.rate << " " << c.hz << " frame " << k;
          // Above 900 Hz a period spans 18 to 35 lags.
          EXPECT_LT(std::fabs(Cents(track[k], c.hz)), c.hz < 900.0 ? 2.0 : 5.0)
              << c.rate << " " << c.hz;
        } else {
          EXPECT_EQ(track[k], -1.0f) << c.rate << " " << c.hz << " frame " << k;
        }
      }
    }
  }
}

// Harmonics 2 to 6 alone, or over a fundamental 40 dB down, read as their
// fundamental, not as the second harmonic.
TEST(F0DetectionCoreTest, MissingAndWeakFundamentalsKeepTheirOctave) {
  struct Case {
    int32_t rate;
    double hz;
  };
  for (const Case& c : {Case{16000, 100.0}, Case{16000, 330.0}, Case{44100, 150.0},
                        Case{44100, 300.0}, Case{22050, 220.0}}) {
    for (double fundamental : {0.0, 0.003}) {
      const std::vector<float> track =
          F0Of(c.rate, Harmonics(c.hz, c.rate, static_cast<size_t>(c.rate) / 3,
                                 {fundamental, 0.3, 0.3, 0.3, 0.3, 0.3}));
      for (size_t k = kDelay; k < track.size(); ++k) {
        ASSERT_GT(track[k], 0.0f) << c.rate << " " << c.hz;
        EXPECT_LT(std::fabs(Cents(track[k], c.hz)), 5.0) << c.rate << " " << c.hz << " " << k;
      }
    }
  }
}

// The speech-like voice with a known contour: of the frames whose analysed
// span is voiced throughout, at most 10 % report no pitch and at most 1 %
// a pitch off by more than 20 %. The pair k reports the frame that starts
// kDelay hops earlier and compares its window with the window one period
// later; its F0 is taken at the middle of that span.
TEST(F0DetectionCoreTest, SpeechContoursKeepTheirVoicedFrames) {
  struct Case {
    int32_t rate;
    f0_test::Contour contour;
  };
  for (const Case& c : {Case{16000, {110.0, 2.0, 2.0}}, Case{16000, {110.0, 3.0, 3.0}},
                        Case{16000, {220.0, 2.0, 2.0}}, Case{16000, {220.0, 3.0, 3.0}},
                        Case{22050, {110.0, 3.0, 3.0}}, Case{44100, {110.0, 3.0, 3.0}}}) {
    std::vector<double> truth;
    const std::vector<float> x = f0_test::SpeechLike(c.contour, c.rate, 3.0, &truth);
    const std::vector<float> track = F0Of(c.rate, x);
    const double rate = c.rate;
    const size_t hop = static_cast<size_t>(rate / 50);
    const size_t margin = static_cast<size_t>(rate / 50);
    size_t voiced = 0, lost = 0, gross = 0;
    for (size_t k = kDelay; k < track.size(); ++k) {
      const size_t start = (k - kDelay) * hop;
      const double hz = c.contour.baseHz;  // for the span only
      const double window = F0Tracker::kWindowSeconds * rate;
      const size_t middle = start + static_cast<size_t>((window + rate / hz) / 2.0);
      if (middle < margin || middle + margin >= truth.size()) continue;
      const auto first = truth.begin() + static_cast<std::ptrdiff_t>(middle - margin);
      const auto last = truth.begin() + static_cast<std::ptrdiff_t>(middle + margin + 1);
      if (!std::all_of(first, last, [](double f) { return f > 0.0; })) continue;
      ++voiced;
      if (track[k] <= 0.0f) {
        ++lost;
      } else if (std::fabs(track[k] / truth[middle] - 1.0) > 0.2) {
        ++gross;
      }
    }
    ASSERT_GT(voiced, 90u) << c.rate;
    EXPECT_LE(lost, voiced / 10) << c.rate << " " << c.contour.baseHz << " Hz +-"
                                 << c.contour.semitones << " st";
    EXPECT_LE(gross, voiced / 100)
        << c.rate << " " << c.contour.baseHz << " Hz +-" << c.contour.semitones << " st";
  }
}

// A soprano's line C5 to C6 with a +-40 cent vibrato at 5.5 Hz: at least
// 90 % of the frames whose analysed span lies inside the line read within
// 50 cents of the F0 at the span's middle. With the search stopping at 735
// Hz (22.05 and 44.1 kHz) or 800 Hz (48 kHz) the notes above read -1: 50 %
// and 63 % of the frames read right.
TEST(F0DetectionCoreTest, ASopranoLineReadsAtEveryRate) {
  const std::vector<double> line = {72, 74, 76, 77, 79, 81, 83, 84};
  for (int32_t rate : {16000, 22050, 44100, 48000}) {
    std::vector<double> truth;
    const std::vector<float> x = f0_test::SungLine(line, 0.4, 40.0, 5.5, rate, &truth);
    const std::vector<float> track = F0Of(rate, x);
    const size_t hop = static_cast<size_t>(rate / 50);
    const double window = F0Tracker::kWindowSeconds * rate;
    size_t frames = 0, right = 0;
    for (size_t k = kDelay; k < track.size(); ++k) {
      const size_t start = (k - kDelay) * hop;
      const size_t middle = start + static_cast<size_t>((window + rate / 800.0) / 2.0);
      if (start + static_cast<size_t>(2.0 * window) >= truth.size()) continue;
      ++frames;
      right += track[k] > 0.0f && std::fabs(Cents(track[k], truth[middle])) < 50.0 ? 1 : 0;
    }
    ASSERT_GT(frames, 100u) << rate;
    EXPECT_GE(static_cast<double>(right), 0.9 * static_cast<double>(frames))
        << rate << ": " << right << " of " << frames;
  }
}

// aubio's yin over the same samples (2048-sample buffer, 20 ms hop): the
// share of frames within 50 cents of the tone.
double AubioYinShare(int32_t rate, const std::vector<float>& x, double hz) {
  const uint_t hop = static_cast<uint_t>(rate / 50);
  aubio_pitch_t* pitch = new_aubio_pitch("yin", 2048, hop, static_cast<uint_t>(rate));
  aubio_pitch_set_unit(pitch, "Hz");
  fvec_t* in = new_fvec(hop);
  fvec_t* out = new_fvec(1);
  size_t frames = 0, close = 0;
  for (size_t at = 0; at + hop <= x.size(); at += hop) {
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(at),
              x.begin() + static_cast<std::ptrdiff_t>(at + hop), in->data);
    aubio_pitch_do(pitch, in, out);
    if (at < 2048) continue;  // aubio's buffer still filling
    ++frames;
    close += out->data[0] > 0.0f && std::fabs(Cents(out->data[0], hz)) < 50.0 ? 1 : 0;
  }
  del_fvec(in);
  del_fvec(out);
  del_aubio_pitch(pitch);
  return static_cast<double>(close) / static_cast<double>(frames);
}

// Tones in white noise at 20 and 10 dB SNR: at least as many frames within
// 50 cents as aubio's yin finds, and nearly all of them.
TEST(F0DetectionCoreTest, TonesInNoiseAtLeastAsRightAsAubioYin) {
  for (int32_t rate : {16000, 44100}) {
    for (double snr : {20.0, 10.0}) {
      size_t frames = 0, close = 0;
      double aubio = 0.0;
      int runs = 0;
      for (double hz : {110.0, 220.0}) {
        for (const std::vector<double>& amplitudes : {std::vector<double>{0.5}, kSaw8}) {
          std::vector<float> x = Harmonics(hz, rate, static_cast<size_t>(rate), amplitudes);
          f0_test::AddNoise(x, snr, static_cast<uint32_t>(hz + amplitudes.size()));
          const std::vector<float> track = F0Of(rate, x);
          for (size_t k = kDelay; k < track.size(); ++k) {
            ++frames;
            close += track[k] > 0.0f && std::fabs(Cents(track[k], hz)) < 50.0 ? 1 : 0;
          }
          aubio += AubioYinShare(rate, x, hz);
          ++runs;
        }
      }
      const double ours = static_cast<double>(close) / static_cast<double>(frames);
      EXPECT_GE(ours, aubio / runs) << rate << " Hz at " << snr << " dB";
      EXPECT_GE(ours, 0.97) << rate << " Hz at " << snr << " dB";
    }
  }
}

// A sample that is not finite or is far out of range is taken as silence:
// once the frames that held it have passed, the tone reads as before.
TEST(F0DetectionCoreTest, BadSamplesPassWithTheirFrames) {
  for (int32_t rate : {16000, 44100}) {
    std::vector<float> x = Tone(200.0, rate, static_cast<size_t>(rate) / 2);
    x[x.size() / 4] = NAN;
    x[x.size() / 4 + 7] = INFINITY;
    x[x.size() / 4 + 11] = 1e30f;
    const std::vector<float> track = F0Of(rate, x);
    ASSERT_GT(track.size(), 12u);
    const size_t clean = track.size() - 6;
    for (size_t k = clean; k < track.size(); ++k) {
      EXPECT_LT(std::fabs(Cents(track[k], 200.0)), 0.5) << rate << " frame " << k;
    }
  }
}

TEST(F0DetectionCoreTest, SixteenBitAndChannelFormsReadTheSameSamples) {
  const std::vector<float> x = Tone(196.0, 22050, 8192, 0.25);
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(x[i] * 32767.0f));
  std::vector<float> scaled(x.size());
  for (size_t i = 0; i < x.size(); ++i) scaled[i] = pcm[i] / 32767.0f;

  Core a(22050), b(22050), c(22050);
  std::vector<TimedValue> fromFloat, fromPcm, fromChannels;
  EXPECT_EQ(f0_detection_process(&a.core, scaled, &fromFloat), 0);
  EXPECT_EQ(f0_detection_process(&b.core, pcm, &fromPcm), 0);
  const float* channels[2] = {scaled.data(), nullptr};
  EXPECT_EQ(f0_detection_process(&c.core, channels, scaled.size(), &fromChannels), 0);
  EXPECT_EQ(fromPcm, fromFloat);
  EXPECT_EQ(fromChannels, fromFloat);
}

TEST(F0DetectionCoreTest, HandleSlotsAndRates) {
  F0DetectionCore* core = nullptr;
  std::vector<TimedValue> out;
  float low = 0.0f, high = 0.0f;
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(10, 0.0f), &out), -1);
  EXPECT_EQ(f0_detection_reset(&core), -1);
  EXPECT_EQ(f0_detection_destroy(&core), -1);
  EXPECT_EQ(f0_detection_get_range(&core, &low, &high), -1);
  for (int32_t rate : {8000, 11025, 96000, 0, -16000}) {
    EXPECT_EQ(f0_detection_create(&core, rate, 45.0f, 650.0f), -1) << rate;
    EXPECT_EQ(core, nullptr);
  }
  ASSERT_EQ(f0_detection_create(&core, 16000, 70.0f, 900.0f), 0);
  F0DetectionCore* const first = core;
  EXPECT_EQ(f0_detection_create(&core, 16000, 1.0f, 2.0f), -1);
  EXPECT_EQ(core, first);
  EXPECT_EQ(f0_detection_get_range(&core, &low, &high), 0);
  EXPECT_EQ(low, 70.0f);
  EXPECT_EQ(high, 900.0f);
  EXPECT_EQ(core->config().hopSize, 320u);

  // Reset drops the buffered samples and restarts the times.
  const size_t frame = core->config().frameSize;
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(frame + 500, 0.0f), &out), 0);
  EXPECT_EQ(f0_detection_reset(&core), 0);
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(frame - 1, 0.0f), &out), 2);
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(1, 0.0f), &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, 0.0f);
  EXPECT_EQ(f0_detection_destroy(&core), 0);
  EXPECT_EQ(core, nullptr);
}

// The hop is 20 ms at every rate; a frame spans about 50 ms of input (the
// window and the period beyond it, each the 25 ms of 40 Hz).
TEST(F0DetectionCoreTest, HopAndFrameAtEveryRate) {
  struct Case {
    int32_t rate;
    uint64_t hop;
  };
  for (const Case& c : {Case{16000, 320}, Case{22050, 441}, Case{24000, 480}, Case{32000, 640},
                        Case{44100, 882}, Case{48000, 960}}) {
    Core f0(c.rate);
    EXPECT_EQ(f0.core->config().hopSize, c.hop) << c.rate;
    EXPECT_EQ(f0.core->config().sampleRate, c.rate);
    const double seconds = static_cast<double>(f0.core->config().frameSize) / c.rate;
    EXPECT_GT(seconds, 0.050) << c.rate;
    EXPECT_LT(seconds, 0.051) << c.rate;
  }
}

}  // namespace
