/*
 * Runs the filter processor on small constant blocks and on synthesised speech, and looks at both
 * the output samples and the per-channel filters inside it. Parameters reach it by two routes: as
 * changes carried in the input block, where the cutoff glides, or set directly and followed by
 * reset, which applies them at once. The last test measures the whole path against ffmpeg and is
 * skipped where the tools are missing.
 */
#include "music_dsp/processors/state_variable_filter_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "audio_tool_files.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Filter = StateVariableFilterProcessor;

// Capacity and current length are both n, and every channel holds the same constant.
Core::Block filledBlock(int channels, int n, float value) {
  Core::Block block(channels, n);
  block.setNumSamples(n);
  for (int c = 0; c < channels; ++c) std::fill_n(block.audio.getWritePointer(c, 0), n, value);
  return block;
}

TEST(StateVariableFilterProcessor, ChannelCountsDecideWhatIsWritten) {
  struct Case {
    int channels;
    bool channel0;
    bool channel1;
  };
  // The output has three channels throughout, so the input count alone decides: one channel writes
  // output 0, two write outputs 0 and 1, and three write nothing. The last sample is read, by
  // which time the constant input has passed through the filter.
  for (const Case c : {Case{1, true, false}, Case{2, true, true}, Case{3, false, false}}) {
    Filter filter;
    filter.prepare({48000.0, 64});
    auto in = filledBlock(c.channels, 64, 1.0f);
    auto out = filledBlock(3, 64, 0.0f);
    filter.process(in, out);
    EXPECT_EQ(out.audio.getReadPointer(0, 0)[63] != 0.0f, c.channel0) << c.channels;
    EXPECT_EQ(out.audio.getReadPointer(1, 0)[63] != 0.0f, c.channel1) << c.channels;
    EXPECT_EQ(out.audio.getReadPointer(2, 0)[63], 0.0f);
  }
}

TEST(StateVariableFilterProcessor, CutoffGlidesResonanceMapsAndModeSwitchesAtOnce) {
  Filter filter;
  filter.prepare({48000.0, 32});
  auto& cutoff = filter.getParameters()[Filter::kCutoffFreq];
  const float start = cutoff.getPlainValue();
  const float normalised5000 = cutoff.plainToNormalised(5000.0f);
  auto in = filledBlock(2, 1, 0.0f);
  in.parameter_changes.addParameterChange({Filter::kCutoffFreq, 0.0, normalised5000});
  // Ten modes share the range 0 to 1, so choice k sits at k / 9 and 1/9 picks choice 1, the
  // high-pass.
  in.parameter_changes.addParameterChange({Filter::kFilterMode, 0.0, 1.0f / 9.0f});
  auto out = filledBlock(2, 1, 0.0f);
  filter.process(in, out);
  const float c = DSP::smootherCoefficient(20.0f, 48000.0);
  EXPECT_NEAR(start, 1000.0f, 0.01f);
  // The block is one sample long, so the cutoff has made exactly one smoothing step: it covers the
  // fraction 1 - c of the distance from start to target.
  EXPECT_NEAR(filter.getFilter(0).getCutoffFrequency(),
              start + (1.0f - c) * (cutoff.getPlainValue() - start), 1e-3f);
  EXPECT_EQ(filter.getFilter(1).getType(), DSP::FilterType::HighPass);

  struct Case {
    float resonance;
    float damping;
  };
  // The filter stores damping, 1 / (2 * resonance): 0.1 gives 5 and 20 gives 0.025. The tolerance
  // is relative because the two results differ by a factor of 200.
  for (const Case r : {Case{0.1f, 5.0f}, Case{20.0f, 0.025f}}) {
    filter.getParameters()[Filter::kResonance].setPlainValue(r.resonance);
    filter.reset();
    auto block = filledBlock(2, 1, 0.0f);
    filter.process(block, out);
    EXPECT_NEAR(filter.getFilter(0).getResonance(), r.damping, r.damping * 1e-5f);
  }
}

TEST(StateVariableFilterProcessor, ResetAppliesUnchangedParametersWithoutGlide) {
  Filter filter;
  filter.prepare({44100.0, 16});
  EXPECT_EQ(filter.getTailSamples(), 131072);
  EXPECT_EQ(Filter().getTailSamples(), 0);
  filter.getParameters()[Filter::kCutoffFreq].setPlainValue(300.0f);
  filter.getParameters()[Filter::kGainDb].setPlainValue(6.0f);
  filter.reset();
  auto in = filledBlock(1, 1, 0.0f);
  auto out = filledBlock(1, 1, 0.0f);
  filter.process(in, out);
  // After reset a single sample is enough to see the full target, where a glide would still be
  // near the old cutoff.
  EXPECT_FLOAT_EQ(filter.getFilter(0).getCutoffFrequency(),
                  filter.getParameters()[Filter::kCutoffFreq].getPlainValue());
  // Decibels become a linear factor, so 6 dB is about 1.995.
  EXPECT_FLOAT_EQ(filter.getFilter(0).getGain(), std::pow(10.0f, 6.0f / 20.0f));
}

TEST(StateVariableFilterProcessor, StateCarriesTheModeByName) {
  Filter filter;
  filter.getParameters()[Filter::kFilterMode].setValueFromText("Notch");
  const auto state = filter.getState();
  const std::string text(state.begin(), state.end());
  EXPECT_NE(text.find("\"Filter Mode\":\"Notch\""), std::string::npos) << text;
  Filter copy;
  ASSERT_TRUE(copy.setState(state));
  EXPECT_EQ(copy.getParameters()[Filter::kFilterMode].getChoiceValue(), 8);
  // A lone brace is not valid JSON, and setState reports that by returning false.
  EXPECT_FALSE(copy.setState({'{'}));
}

TEST(StateVariableFilterProcessor, AutomatedBlocksAllocateNothing) {
  Filter filter;
  filter.prepare({48000.0, 256});
  auto in = filledBlock(2, 256, 0.25f);
  auto out = filledBlock(2, 256, 0.0f);
  // One block runs before counting starts, so work done once on first use is not counted.
  // Refilling the change list below is counted and therefore has to reuse its storage.
  filter.process(in, out);
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 50; ++b) {
    in.parameter_changes.clear();
    // The cutoff moves from 0 to 0.98 over the 50 blocks while the mode steps through all ten
    // choices five times.
    in.parameter_changes.addParameterChange({Filter::kCutoffFreq, 0.0, 0.02f * b});
    in.parameter_changes.addParameterChange({Filter::kFilterMode, 0.0, (b % 10) / 9.0f});
    filter.process(in, out);
  }
  EXPECT_EQ(counter.stop(), 0u);
}

TEST(StateVariableFilterProcessor, LowPassOnSpeechMatchesFfmpeg) {
  if (!kivo_test::EspeakAvailable() || !Testing::toolAvailable("ffmpeg")) {
    GTEST_SKIP() << "no espeak-ng/ffmpeg";
  }
  const auto speech = kivo_test::Speak("The filter keeps the low voice.", "filter.wav");
  ASSERT_TRUE(speech.readable);
  const std::string reference = kivo_test::ScratchFile("filter_ffmpeg.wav");
  // The filter under test stays at its defaults, so these options have to describe the same
  // response. Float output keeps integer sample rounding out of the comparison.
  ASSERT_TRUE(Testing::runQuietly(
      "ffmpeg -y -i '" + speech.path +
      "' -af lowpass=f=1000:width_type=q:width=1:precision=f64 -c:a pcm_f32le '" + reference +
      "'"));
  const auto expected = Testing::readWavChannels(reference);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(expected[0].size(), speech.samples.size());

  Filter filter;
  filter.prepare({static_cast<double>(speech.rate), 512});
  double signal = 0.0, error = 0.0;
  for (std::size_t start = 0; start < speech.samples.size(); start += 512) {
    // The last block is usually shorter: 1300 samples would run as 512, 512 and 276.
    const int n = static_cast<int>(std::min<std::size_t>(512, speech.samples.size() - start));
    Core::Block in(1, n), out(1, n);
    in.setNumSamples(n);
    std::copy_n(speech.samples.begin() + static_cast<long>(start), n, in.audio.getWritePointer(0, 0));
    filter.process(in, out);
    for (int i = 0; i < n; ++i) {
      const double want = expected[0][start + static_cast<std::size_t>(i)];
      const double d = out.audio.getReadPointer(0, 0)[i] - want;
      signal += want * want;
      error += d * d;
    }
  }
  ASSERT_GT(signal, 0.0);
  // At -80 dB the error energy is at most 1e-8 of the reference energy. The check above keeps a
  // silent reference from dividing by zero.
  EXPECT_LE(10.0 * std::log10(error / signal), -80.0);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
