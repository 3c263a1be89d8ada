// The correction engines: their fixed delay, a steady tone moved onto the
// chosen note (measured by aubio's yin), Bypass, the retune window, a
// refused rate, and no allocation while processing.
#include "music_dsp/processors/pitch_correction_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../instruments/pitch/correction/tests/pitch_correction_measurements.h"
#include "audio_effect/music-dsp/src/core/tests/allocation_counter.h"
#include "audio_tool_files.h"
#include "common_util/testing/scratch_dir.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

namespace Correction = Instruments::Pitch::Correction;
using MusicDSP::Pitch::PitchDetectorConfig;

constexpr int kN = 2048, kH = 256, kM = 9, kRate = 44100, kBlock = 256;

// Note 69 is 440 Hz and twelve steps double the frequency, so 81 gives 880 Hz. Fractions are
// allowed: 61.3 is about 282 Hz.
double midiToHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

std::vector<float> tone(double midi, std::size_t length, float level = 0.5f) {
  std::vector<float> x(length);
  const double w = 2.0 * M_PI * midiToHz(midi) / kRate;
  for (std::size_t i = 0; i < length; ++i) x[i] = level * static_cast<float>(std::sin(w * i));
  return x;
}

// The engine is handed out prepared and reset, with mode, scale and held notes left for the test
// to set.
std::unique_ptr<PitchCorrectionProcessorCommon> preparedEngine(int channels, int maxRetune = kM) {
  auto engine = makePitchCorrectionEngine(channels, PitchDetectorConfig{}, maxRetune, kN, kH);
  engine->prepare({static_cast<double>(kRate), kBlock});
  engine->reset();
  return engine;
}

// The left and right outputs of the engine over the whole input, in blocks.
struct Output {
  std::vector<float> left, right;
};
// The output is as long as the input, so the last delaySamples() of the signal are never rendered;
// a test needs input to spare. right must be at least as long as left.
Output run(PitchCorrectionProcessorCommon& engine, const std::vector<float>& left,
           const std::vector<float>& right) {
  Output y{std::vector<float>(left.size()), std::vector<float>(left.size())};
  for (std::size_t at = 0; at < left.size(); at += kBlock) {
    // The last block may be short: 40000 samples are 156 full blocks and one of 64.
    const int n = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - at));
    engine.process(left.data() + at, y.left.data() + at, right.data() + at, y.right.data() + at, n);
  }
  return y;
}

// A 440 Hz tone under Hann bumps of several widths: its envelope has one
// clear alignment.
std::vector<float> bumpyTone(std::size_t length) {
  std::vector<float> x = tone(69.0, length, 1.0f);
  // The bumps end at sample 33000. With the longest delay tested, 5119, the whole shape still fits
  // into 40000 samples of output. Unequal widths and gaps keep a shifted bump from matching
  // another one.
  const struct {
    std::size_t start, width;
  } bumps[] = {{4000, 6000}, {13000, 2500}, {17500, 9000}, {29000, 4000}};
  std::vector<float> envelope(length, 0.0f);
  for (const auto& b : bumps) {
    for (std::size_t i = 0; i < b.width && b.start + i < length; ++i) {
      // A raised cosine climbs from 0 to 1 at the middle of the bump and returns to 0, so no edge
      // adds a click.
      envelope[b.start + i] += 0.5f * static_cast<float>(1.0 - std::cos(2.0 * M_PI * i / b.width));
    }
  }
  for (std::size_t i = 0; i < length; ++i) x[i] *= 0.4f * envelope[i];
  return x;
}

// The lag within [from, to] at which the 64-sample energy envelopes of the
// two signals agree best.
int envelopeLag(const std::vector<float>& x, const std::vector<float>& y, int from, int to) {
  const auto envelope = [](const std::vector<float>& s) {
    std::vector<double> e(s.size(), 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      sum += s[i] * s[i];
      // Dropping the sample that leaves the window makes this a running sum over the last 64
      // squares.
      if (i >= 64) sum -= s[i - 64] * s[i - 64];
      e[i] = sum;
    }
    return e;
  };
  const auto ex = envelope(x), ey = envelope(y);
  int best = from;
  double bestScore = -1.0;
  for (int lag = from; lag <= to; ++lag) {
    double dot = 0.0, ny = 0.0;
    // lag must not be negative: it is converted to an unsigned type here, and the loop would end
    // at once.
    for (std::size_t i = 0; i + lag < ey.size(); ++i) {
      dot += ex[i] * ey[i + lag];
      ny += ey[i + lag] * ey[i + lag];
    }
    // Dividing by the norm of the shifted output stops loud stretches from winning by level alone.
    // The norm of x is left out because it is the same for every lag. Silent output scores 0
    // instead of 0 / 0.
    const double score = ny > 0.0 ? dot / std::sqrt(ny) : 0.0;
    // On a tie the smaller lag stays, and the start value of -1 lets the first lag in even when
    // its score is 0.
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

TEST(PitchCorrectionEngine, DelaysTheAudioByTheFramerAndTheHistory) {
  for (const int maxRetune : {kM, 2}) {
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "M " << maxRetune << ", channels " << channels);
      auto engine = preparedEngine(channels, maxRetune);
      // Bypass leaves the pitch alone, so the output differs from the input mainly by the delay
      // being measured.
      engine->setMode(Correction::kCorrectionBypass);
      // For a maximum of 9 this is 2047 + 12 * 256 = 5119 samples, for 2 it is 2047 + 5 * 256 =
      // 3327.
      const int delay = kN - 1 + (maxRetune + 3) * kH;
      EXPECT_EQ(engine->delaySamples(), delay);
      const std::vector<float> x = bumpyTone(40000);
      const std::vector<float> silent(x.size(), 0.0f);
      // The mono engine gets silence on the right, so its output has to come from the left input.
      const Output y = run(*engine, x, channels == 1 ? silent : x);
      // The envelopes line up within an eighth of a hop (the vocoder's
      // frames blur them); a frame of history too many or too few is a hop.
      EXPECT_NEAR(envelopeLag(x, y.left, delay - 2 * kH, delay + 2 * kH), delay, kH / 8);
    }
  }
}

TEST(PitchCorrectionEngine, BypassKeepsTheRatioAtOne) {
  for (const int channels : {1, 2}) {
    auto engine = preparedEngine(channels);
    engine->setMode(Correction::kCorrectionBypass);
    // The held note lies 2.7 semitones above the tone, a target that Bypass has to ignore.
    engine->noteOn(64);
    const std::vector<float> x = tone(61.3, kBlock);
    std::vector<float> y(kBlock), z(kBlock);
    // 200 blocks are 51200 samples, far beyond the delay of 5119, so the ratio is also checked
    // once the tracker has had plenty of signal.
    for (int b = 0; b < 200; ++b) {
      engine->process(x.data(), y.data(), x.data(), z.data(), kBlock);
      ASSERT_EQ(engine->currentRatio(), 1.0f) << "block " << b;
    }
  }
}

// One run of the 61.3 tone: the engine settings, the notes held before the first block, and the
// note the output should settle on.
struct ToneCase {
  const char* what;
  int channels;
  std::int32_t mode;
  std::int32_t mask;
  std::vector<int> held;
  bool leftOnly;
  double expectedMidi;
};

TEST(PitchCorrectionEngine, MovesASteadyToneOntoItsTarget) {
  if (!Correction::Testing::aubiopitchAvailable()) {
    GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
  }
  // The expected notes are the nearest allowed ones. The major scale lacks 61, and 62 is 0.7 away
  // against 1.3 for 60. Of the held notes, 59 is 2.3 away and 64 is 2.7.
  const ToneCase cases[] = {
      {"chromatic scale", 1, Correction::kCorrectToScale, Correction::kChromaticScaleMask, {},
       false, 61.0},
      {"major scale", 1, Correction::kCorrectToScale, Correction::kMajorScaleMask, {}, false, 62.0},
      {"held note", 1, Correction::kCorrectToMidi, Correction::kChromaticScaleMask, {64}, false,
       64.0},
      {"nearest of two held notes", 1, Correction::kCorrectAuto, Correction::kChromaticScaleMask,
       {64, 59}, false, 59.0},
      {"stereo, chromatic", 2, Correction::kCorrectToScale, Correction::kChromaticScaleMask, {},
       false, 61.0},
      {"stereo, held note, tone on the left only", 2, Correction::kCorrectAuto,
       Correction::kChromaticScaleMask, {64}, true, 64.0},
  };
  const std::size_t length = 3 * kRate;
  const std::vector<float> x = tone(61.3, length);
  const std::vector<float> silent(length, 0.0f);
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto engine = preparedEngine(c.channels);
    engine->setMode(c.mode);
    engine->setScaleMask(c.mask);
    for (const int note : c.held) engine->noteOn(note);
    const Output y = run(*engine, x, c.leftOnly ? silent : x);
    const std::string path = kivo_test::ScratchFile("pitch_correction_engine_tone.wav");
    ASSERT_TRUE(MusicDSP::Testing::writeFloatWav(path, {y.left}, kRate));
    const auto track = Correction::Testing::aubioYinTrack(path);
    std::vector<double> steady;
    for (const auto& frame : track) {
      // The first second leaves time for the delay of about 0.12 s and for the move to the target;
      // the final 0.2 s keeps the end of the file out.
      if (frame.seconds > 1.0 && frame.seconds < 2.8) steady.push_back(frame.midi);
    }
    // The minimum count keeps the median from resting on a handful of frames when the tracker
    // hears little.
    ASSERT_GT(steady.size(), 100u);
    // A median is not moved by a few frames with octave errors, as a mean would be.
    const double midi = Correction::Testing::median(steady);
    std::printf("%s: 61.3 went to %.3f\n", c.what, midi);
    // The limit is 10 cents; an uncorrected tone would miss 61 by 30.
    EXPECT_NEAR(midi, c.expectedMidi, 0.1);
  }
}

// A phase-accumulated tone at an exact pitch: a sine, or a saw of eight
// harmonics.
std::vector<float> exactTone(double midi, double rate, std::size_t length, int harmonics) {
  std::vector<float> x(length);
  const double step = 2.0 * M_PI * midiToHz(midi) / rate;
  double phase = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    double v = 0.0;
    for (int k = 1; k <= harmonics; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.3 * v);
    // Wrapping keeps the phase small, so precision does not fade over a long tone. The harmonics
    // stay continuous because k is an integer: k * 2 pi is a whole number of turns.
    phase = std::fmod(phase + step, 2.0 * M_PI);
  }
  return x;
}

TEST(PitchCorrectionEngine, LandsASteadyToneOnItsNoteWithinHalfACent) {
  // Sung 30 cents off, 110 to 880 Hz. The windowed analysis frame read the
  // pitch sharp (-70 cents at 110 Hz, -0.8 at 880 Hz); the normalised
  // parabola put short periods up to 0.9 cent off.
  const struct {
    double rate, sung;
    int harmonics;
  } cases[] = {{44100.0, 45.3, 1}, {44100.0, 51.7, 8}, {44100.0, 60.3, 1}, {48000.0, 69.3, 1},
               {44100.0, 76.7, 1}, {44100.0, 77.9, 1}, {44100.0, 81.3, 1}, {16000.0, 52.3, 8},
               {16000.0, 69.3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sung << " at " << c.rate);
    auto engine = makePitchCorrectionEngine(1, PitchDetectorConfig{}, kM, kN, kH);
    // The detector config keeps its default while the rate varies, so the rate given to prepare
    // has to reach the tracker.
    engine->prepare({c.rate, kBlock});
    engine->reset();
    // No scale mask is set, so the default applies. It has to allow every semitone needed here,
    // including 78, which is not in C major.
    engine->setMode(Correction::kCorrectToScale);
    const std::vector<float> x = exactTone(c.sung, c.rate, static_cast<std::size_t>(1.5 * c.rate),
                                           c.harmonics);
    const Output y = run(*engine, x, x);
    const double note = midiToHz(std::round(c.sung));
    // Measuring starts at 0.8 s, after the delay, which at 16 kHz alone takes 0.32 s.
    const auto track = Correction::Testing::fundamentalTrack(
        y.left, c.rate, note, 4096, 1024, static_cast<std::size_t>(0.8 * c.rate), y.left.size());
    ASSERT_GT(track.size(), 4u);
    // Half a cent is about 0.13 Hz at 440 Hz, twenty times finer than the 10 cents allowed in the
    // aubio test.
    EXPECT_NEAR(Correction::Testing::cents(Correction::Testing::median(track), note), 0.0, 0.5);
  }
}

TEST(PitchCorrectionEngine, RetuneWindowFollowsTheFramesUpToTheMaximum) {
  auto engine = preparedEngine(1);
  EXPECT_EQ(engine->retuneLength(), 2 * kM + 1);  // until the first setRetuneFrames
  engine->setRetuneFrames(1);
  EXPECT_EQ(engine->retuneLength(), 3);
  // A count above the maximum is ignored, not clamped: the length stays at 3 and does not jump to
  // 19.
  engine->setRetuneFrames(kM + 1);
  EXPECT_EQ(engine->retuneLength(), 3);
  engine->setRetuneFrames(kM);
  EXPECT_EQ(engine->retuneLength(), 2 * kM + 1);
  EXPECT_EQ(engine->reset(), 12 * kN);
  EXPECT_EQ(makePitchCorrectionEngine(1, PitchDetectorConfig{}, kM, kN, kH)->getNumOutputChannels(), 1);
  // A request for three channels yields the stereo engine.
  EXPECT_EQ(makePitchCorrectionEngine(3, PitchDetectorConfig{}, kM, kN, kH)->getNumOutputChannels(), 2);
}

TEST(PitchCorrectionEngine, RefusesWhatCouldNeverProcess) {
  EXPECT_THROW(makePitchCorrectionEngine(1, PitchDetectorConfig{}, -1, kN, kH), std::invalid_argument);
  // A hop as long as the frame leaves no overlap between frames and is refused.
  EXPECT_THROW(makePitchCorrectionEngine(2, PitchDetectorConfig{}, kM, kN, kN), std::invalid_argument);
  PitchDetectorConfig odd;
  odd.sampleRate = 11025;
  // The rate in the config is checked at construction, before any prepare.
  EXPECT_THROW(makePitchCorrectionEngine(1, odd, kM, kN, kH), std::logic_error);

  // A refused rate at prepare keeps the previous tracker working.
  auto engine = preparedEngine(1);
  // The refusals hit one engine in a row, so each must leave it intact for the next and for the
  // run below. NaN fails every ordered comparison, and 1e300 does not fit an integer.
  for (const double rate : {12345.0, -44100.0, 1e300, static_cast<double>(NAN)}) {
    EXPECT_THROW(engine->prepare({rate, kBlock}), std::logic_error) << rate;
  }
  const std::vector<float> x = tone(61.3, kRate);
  const Output y = run(*engine, x, x);
  double energy = 0.0;
  // An uncorrupted tone of amplitude 0.5 gives about 0.125 * 22050 = 2756 over this half second,
  // so 100 leaves ample room and still fails on silence.
  for (std::size_t i = kRate / 2; i < y.left.size(); ++i) energy += y.left[i] * y.left[i];
  EXPECT_GT(energy, 100.0);
}

TEST(PitchCorrectionEngine, ProcessAllocatesNothingAndZeroSamplesWriteNothing) {
  const std::vector<float> x = tone(61.3, 40 * kBlock);
  for (const int channels : {1, 2}) {
    auto engine = preparedEngine(channels);
    engine->noteOn(64);
    // The fill value 7 lies outside the tone's range, so a write during the call with zero samples
    // would show.
    std::vector<float> y(kBlock, 7.0f), z(kBlock, 7.0f);
    engine->process(x.data(), y.data(), x.data(), z.data(), 0);
    EXPECT_EQ(y[0], 7.0f);
    // The first real block runs before counting starts; the other 39 are measured. They hold 9984
    // samples, more than the delay, so the steady work of the engine is included.
    engine->process(x.data(), y.data(), x.data(), z.data(), kBlock);
    MusicDSP::Testing::AllocationCounter counter;
    for (int b = 1; b < 40; ++b) {
      engine->process(x.data() + b * kBlock, y.data(), x.data() + b * kBlock, z.data(), kBlock);
    }
    EXPECT_EQ(counter.stop(), 0u) << channels << " channels";
  }
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
