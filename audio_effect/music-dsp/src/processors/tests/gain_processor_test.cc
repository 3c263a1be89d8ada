/*
 * Checks the decibel conversions, the gain stage and the gain-and-pan stage by comparing processed
 * samples with closed formulas, an ffmpeg render or a second code path. A test typically gives the
 * starting value to the constructor or sets it before prepare(), fills an input block, adds points
 * to that block's parameter queue and calls process() on a separate output block. Queue points
 * carry normalised values from 0 to 1, while constructors and setPlainValue() take plain units
 * such as decibels. The order matters, because the value present at prepare() is where the
 * smoothing starts.
 */
#include "music_dsp/processors/gain_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/gain_and_pan_processor.h"
#include "music_dsp/processors/gain_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Testing::readWavChannels;
using Testing::runQuietly;
using Testing::toolAvailable;

// Fills each channel with one value, so with an input of 1.0 the output samples are the applied
// gain itself. Filled with 9.0 and used as an output, it shows whether stale samples get
// overwritten.
Core::Block constantBlock(int channels, int n, float value) {
  Core::Block block(channels, n);
  block.setNumSamples(n);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i) block.audio.getWritePointer(c, 0)[i] = value;
  }
  return block;
}

Core::Block outputBlock(int channels, int n) {
  Core::Block block(channels, n);
  block.setNumSamples(n);
  return block;
}

// Decibels are 20 x log10(gain): -70 dB is 10^-3.5, about 0.000316, and a gain of 0.5 is about
// -6.02 dB.
TEST(Decibels, ConversionsBothWays) {
  EXPECT_FLOAT_EQ(decibelsToGain(0.0f), 1.0f);
  EXPECT_NEAR(decibelsToGain(-70.0f), std::pow(10.0f, -3.5f), 1e-9f);
  EXPECT_NEAR(gainToDecibels(0.5f), -6.0206f, 1e-4f);
  EXPECT_TRUE(std::isfinite(gainToDecibels(0.0f)));
  // Zero has no logarithm, so it is expected to read as a finite floor of about -758.6 dB instead
  // of minus infinity, which would spread through later arithmetic.
  EXPECT_NEAR(gainToDecibels(0.0f), 20.0f * std::log10(1.17549435e-38f), 1e-3f);
}

TEST(GainProcessor, MatchesFfmpegVolumeOnSpeech) {
  if (!kivo_test::EspeakAvailable() || !toolAvailable("ffmpeg")) GTEST_SKIP() << "no espeak-ng/ffmpeg";
  const auto speech = kivo_test::Speak("The gain stage scales every sample.", "gain.wav");
  ASSERT_TRUE(speech.readable);
  const std::string reference = kivo_test::ScratchFile("gain_ffmpeg.wav");
  // Float precision and a 32-bit float file keep ffmpeg's result unrounded; 16-bit samples step by
  // about 3e-5, far coarser than the 1e-6 allowed below.
  ASSERT_TRUE(runQuietly("ffmpeg -y -i '" + speech.path +
                         "' -af volume=-6dB:precision=float -c:a pcm_f32le '" + reference + "'"));
  const auto expected = readWavChannels(reference);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(expected[0].size(), speech.samples.size());

  GainProcessor gain(0.0f, 1, 1);
  // Set before prepare(), so the stage starts at -6 dB. The comparison includes the very first
  // sample, and a glide down from 0 dB would fail it.
  gain.getParameters()[GainProcessor::kGainDb].setPlainValue(-6.0f);
  gain.prepare({static_cast<double>(speech.rate), 512});
  double worst = 0.0;
  for (std::size_t start = 0; start < speech.samples.size(); start += 512) {
    // The last block takes what remains: 1300 samples would run as 512, 512 and 276. Both blocks
    // are sized to that remainder.
    const int n = static_cast<int>(std::min<std::size_t>(512, speech.samples.size() - start));
    Core::Block in(1, n), out = outputBlock(1, n);
    in.setNumSamples(n);
    std::copy_n(speech.samples.begin() + static_cast<long>(start), n, in.audio.getWritePointer(0, 0));
    gain.process(in, out);
    for (int i = 0; i < n; ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(out.audio.getReadPointer(0, 0)[i]) -
                                        expected[0][start + static_cast<std::size_t>(i)]));
    }
  }
  EXPECT_LE(worst, 1e-6);
}

// The lowest setting used here is still a real gain of about 0.000316, not a mute, so a full-scale
// input must leave a small nonzero signal.
TEST(GainProcessor, MinimumAttenuatesWithoutSilencing) {
  GainProcessor gain(-70.0f);
  gain.prepare({48000.0, 64});
  auto in = constantBlock(2, 64, 1.0f);
  auto out = outputBlock(2, 64);
  gain.process(in, out);
  EXPECT_NEAR(out.audio.getReadPointer(1, 0)[63], std::pow(10.0f, -3.5f), 1e-8f);
}

// Three cases share the points a and b: steps without smoothing, a step with smoothing, and a lone
// point late in the block. The reference processor processes nothing; its parameter only maps
// normalised values to decibels.
TEST(GainProcessor, QueueIsFollowedSampleBySample) {
  const float a = 0.3f, b = 0.8f;
  GainProcessor reference(0.0f);
  auto& p = reference.getParameters()[GainProcessor::kGainDb];
  const float gainA = decibelsToGain(p.normalisedToPlain(a));
  const float gainB = decibelsToGain(p.normalisedToPlain(b));

  {
    GainProcessor gain(0.0f, 2, 2, /*smoothingDisabled=*/true);
    gain.prepare({48000.0, 64});
    auto in = constantBlock(2, 64, 1.0f);
    in.parameter_changes.addParameterChange({GainProcessor::kGainDb, 10.0, a});
    in.parameter_changes.addParameterChange({GainProcessor::kGainDb, 11.0, b});
    auto out = outputBlock(2, 64);
    gain.process(in, out);
    for (int i = 0; i < 64; ++i) {
      // Samples before the first point already take that point's value, so 0 to 10 have gainA, and
      // the point at 11 switches to gainB on that very sample.
      ASSERT_FLOAT_EQ(out.audio.getReadPointer(1, 0)[i], i <= 10 ? gainA : gainB) << i;
    }
    // After the block the parameter keeps the value of the last point, which the next block starts
    // from.
    EXPECT_FLOAT_EQ(gain.getParameters()[0].getNormalisedValue(), b);
  }
  {
    // The step glides along the 20 ms one-pole in decibels.
    GainProcessor gain(0.0f);
    // Must come before prepare(), so that the glide begins at a and not at the constructor's 0 dB.
    gain.getParameters()[0].setNormalisedValue(a);
    gain.prepare({48000.0, 256});
    auto in = constantBlock(2, 256, 1.0f);
    in.parameter_changes.addParameterChange({GainProcessor::kGainDb, 0.0, b});
    auto out = outputBlock(2, 256);
    gain.process(in, out);
    const double c = DSP::smootherCoefficient(20.0f, 48000.0);
    const double fromDb = p.normalisedToPlain(a), toDb = p.normalisedToPlain(b);
    for (int i = 0; i < 256; i += 17) {
      // The smoother steps before each sample is scaled, so sample i has had i + 1 steps and
      // sample 0 has already moved once towards b.
      const double db = toDb + (fromDb - toDb) * std::pow(c, i + 1);
      ASSERT_NEAR(out.audio.getReadPointer(0, 0)[i], std::pow(10.0, db / 20.0), 1e-4) << i;
    }
  }
  {
    // A single point holds for the whole block.
    GainProcessor gain(0.0f, 2, 2, true);
    gain.prepare({48000.0, 64});
    auto in = constantBlock(2, 64, 1.0f);
    in.parameter_changes.addParameterChange({GainProcessor::kGainDb, 40.0, a});
    auto out = outputBlock(2, 64);
    gain.process(in, out);
    EXPECT_FLOAT_EQ(out.audio.getReadPointer(0, 0)[0], gainA);
    EXPECT_FLOAT_EQ(out.audio.getReadPointer(0, 0)[63], gainA);
  }
}

// The settled shortcut and the one-pass copy against the copy and the
// per-sample conversion, bit for bit: through the glide, the stall a few
// ulps short of the target and beyond, for odd and even block lengths and
// channel counts, with one output channel the input lacks.
TEST(GainProcessor, SettledShortcutMatchesPerSampleConversion) {
  struct Case {
    int channels, n;
    float fromDb, toDb, coefficient;
  };
  // The cases cover a long glide in mono, an odd length over a 105 dB rise, a start already on the
  // target, single-sample blocks, and a coefficient of 0 that reaches the target in one step.
  const Case cases[] = {{1, 64, 0.0f, -6.0f, 0.99896f},
                        {2, 63, -70.0f, 35.0f, 0.99896f},
                        {8, 511, 12.0f, 12.0f, 0.99896f},
                        {3, 1, 4.0f, -20.0f, 0.9f},
                        {2, 512, 0.0f, 6.0f, 0.0f}};
  for (const Case& k : cases) {
    // The parameter holds the target, toDb, while the smoothers start from fromDb.
    GainProcessor owner(k.toDb);
    Parameter& gainDb = owner.getParameters()[GainProcessor::kGainDb];
    // One smoother for each path, from the same start. They outlive the block loop, so a
    // difference in one block would carry into the following ones.
    DSP::ExponentialSmoother plain{k.coefficient, k.fromDb}, fast{k.coefficient, k.fromDb},
        fused{k.coefficient, k.fromDb};
    for (int block = 0; block < 60; ++block) {
      auto in = constantBlock(k.channels, k.n, 0.0f);
      for (int c = 0; c < k.channels; ++c) {
        // The phase shifts with the channel, so mixed-up channels would show.
        for (int i = 0; i < k.n; ++i) in.audio.getWritePointer(c, 0)[i] = std::sin(0.1f * i + c);
      }
      auto a = outputBlock(k.channels + 1, k.n);
      GainProcessing::copyExistingChannels(in, a, k.n);
      // Copied before either gain is applied, so both in-place paths start from identical samples.
      auto b = a;
      // The 9.0 is stale content that the one-pass copy has to replace, in the extra channel too.
      auto f = constantBlock(k.channels + 1, k.n, 9.0f);
      GainProcessing::applyGainPerSample(a, k.n, gainDb, nullptr, plain);
      GainProcessing::applyGain(b, k.n, gainDb, nullptr, fast);
      GainProcessing::copyWithGain(in, f, k.n, gainDb, nullptr, fused);
      ASSERT_EQ(plain.state, fast.state) << k.channels << " " << k.n << " block " << block;
      ASSERT_EQ(plain.state, fused.state) << k.channels << " " << k.n << " block " << block;
      for (int c = 0; c <= k.channels; ++c) {
        for (int i = 0; i < k.n; ++i) {
          ASSERT_EQ(a.audio.getReadPointer(c, 0)[i], b.audio.getReadPointer(c, 0)[i])
              << k.channels << " " << k.n << " block " << block << " sample " << i;
          ASSERT_EQ(a.audio.getReadPointer(c, 0)[i], f.audio.getReadPointer(c, 0)[i])
              << k.channels << " " << k.n << " block " << block << " sample " << i;
        }
      }
    }
  }
}

// One input channel feeds two outputs. The NaN point must reach neither the samples nor the state
// kept for the next block.
TEST(GainProcessor, MissingInputChannelsStaySilentAndNonFinitePointsAreIgnored) {
  GainProcessor gain(0.0f, 1, 2);
  gain.prepare({48000.0, 32});
  auto in = constantBlock(1, 32, 0.5f);
  in.parameter_changes.addParameterChange({0, 3.0, std::nanf("")});
  // Prefilled with 9.0, so silence in the second channel has to be written, not merely left alone.
  auto out = constantBlock(2, 32, 9.0f);
  gain.process(in, out);
  EXPECT_FLOAT_EQ(out.audio.getReadPointer(0, 0)[31], 0.5f);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(out.audio.getReadPointer(1, 0)[i], 0.0f);
  auto next = outputBlock(2, 32);
  gain.process(constantBlock(1, 32, 0.5f), next);
  // Sample 0 of a second block without any points is still 0.5, so the gain stayed at 0 dB.
  EXPECT_FLOAT_EQ(next.audio.getReadPointer(0, 0)[0], 0.5f);
}

// The centre has unity gain on both sides, and a hard pan raises one side to the square root of 2,
// about +3 dB, while the other goes to 0.
TEST(GainAndPanProcessor, PanMonoAndMuted) {
  struct Case {
    const char* name;
    float pan;
    int channels;
    bool muted;
    float left;
    float right;
  };
  const Case cases[] = {{"centre", 0.0f, 2, false, 1.0f, 1.0f},
                        {"hard left", -1.0f, 2, false, 1.41421f, 0.0f},
                        {"hard right", 1.0f, 2, false, 0.0f, 1.41421f},
                        {"mono takes the gain only", -1.0f, 1, false, 0.5f, 0.5f},
                        {"muted", 0.0f, 2, true, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GainAndPanProcessor processor(c.channels == 1 ? -6.0206f : 0.0f, c.pan, c.muted);
    processor.prepare({48000.0, 64});
    auto in = constantBlock(c.channels, 64, 1.0f);
    auto out = outputBlock(c.channels, 64);
    processor.process(in, out);
    EXPECT_NEAR(out.audio.getReadPointer(0, 0)[63], c.left, 1e-4f);
    // In mono this reads channel 0 again, so the left and right expectations are the same 0.5,
    // which is -6.0206 dB with the pan ignored.
    EXPECT_NEAR(out.audio.getReadPointer(c.channels - 1, 0)[63], c.right, 1e-4f);
  }
}

// A mute silences the output but must not skip the queue; otherwise unmuting would bring back
// outdated gain and pan values.
TEST(GainAndPanProcessor, MutedStillTakesTheChanges) {
  GainAndPanProcessor processor(0.0f, 0.0f, true);
  processor.prepare({48000.0, 16});
  auto in = constantBlock(2, 16, 1.0f);
  in.parameter_changes.addParameterChange({GainAndPanProcessor::kPan, 0.0, 0.25f});
  in.parameter_changes.addParameterChange({GainAndPanProcessor::kGainDb, 5.0, 0.1f});
  auto out = outputBlock(2, 16);
  processor.process(in, out);
  EXPECT_FLOAT_EQ(processor.getParameters()[1].getNormalisedValue(), 0.25f);
  EXPECT_FLOAT_EQ(processor.getParameters()[0].getNormalisedValue(), 0.1f);
  EXPECT_EQ(out.audio.getPeakMagnitude(), 0.0f);
}

// Normalised 0.0 is hard left and the default is the centre. The 4096 samples last about 85 ms,
// over four times the 20 ms glide, so the end is close to settled.
TEST(GainAndPanProcessor, PanQueueMovesAcrossTheBlock) {
  GainAndPanProcessor processor;
  processor.prepare({48000.0, 4096});
  auto in = constantBlock(2, 4096, 1.0f);
  in.parameter_changes.addParameterChange({GainAndPanProcessor::kPan, 0.0, 0.0f});
  auto out = outputBlock(2, 4096);
  processor.process(in, out);
  // From the centre towards hard left along the 20 ms glide.
  EXPECT_NEAR(out.audio.getReadPointer(0, 0)[0], 1.0f, 0.01f);
  EXPECT_NEAR(out.audio.getReadPointer(0, 0)[4095], 1.41421f, 0.01f);
  EXPECT_NEAR(out.audio.getReadPointer(1, 0)[4095], 0.0f, 0.02f);
  const auto state = processor.getState();
  GainAndPanProcessor copy;
  // A fresh processor starts at the centre, so reading 0.0 here shows that the state carried the
  // pan.
  ASSERT_TRUE(copy.setState(state));
  EXPECT_FLOAT_EQ(copy.getParameters()[1].getNormalisedValue(), 0.0f);
}

TEST(GainAndPanProcessor, BlocksWithQueuesAllocateNothing) {
  GainAndPanProcessor processor;
  GainProcessor gain;
  processor.prepare({48000.0, 256});
  gain.prepare({48000.0, 256});
  auto in = constantBlock(2, 256, 0.5f);
  auto out = outputBlock(2, 256);
  processor.process(in, out);
  // Counting starts after the blocks exist and the pan stage has run once. The plain gain stage
  // has not run yet, so its first block is counted as well.
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 200; ++b) {
    in.parameter_changes.clear();
    // The modulo keeps the normalised values within range, up to 0.89 for the gain and 0.995 for
    // the pan.
    in.parameter_changes.addParameterChange({GainAndPanProcessor::kGainDb, 3.0, 0.01f * (b % 90)});
    in.parameter_changes.addParameterChange({GainAndPanProcessor::kPan, 100.0, 0.005f * (b % 200)});
    processor.process(in, out);
    gain.process(in, out);
  }
  EXPECT_EQ(counter.stop(), 0u);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
