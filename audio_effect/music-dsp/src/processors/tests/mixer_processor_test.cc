/*
 * Checks a channel mixer against sox, a hand-written sum, its stored state and a running graph.
 * Output channel t is the sum of input channels t, t + outputs, t + 2 * outputs and so on, with no
 * scaling. The tests fill an input block, size an output block, call process and read the samples
 * back. The state tests go through JSON bytes instead, and the last test places the mixer behind a
 * gain stage and counts allocations.
 */
#include "music_dsp/processors/mixer_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../graph/tests/graph_test_utilities.h"
#include "audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "graph_test_processors.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/gain_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Sample i of channel c is (c + 1) * 0.01 * i, so channels differ in slope and a sum shows which
// ones went into it. At i = 7, channel 0 holds 0.07 and channel 2 holds 0.21.
Core::Block rampBlock(int channels, int n) {
  Core::Block block(channels, n);
  block.setNumSamples(n);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i) block.audio.getWritePointer(c, 0)[i] = static_cast<float>(c + 1) * 0.01f * i;
  }
  return block;
}

TEST(MixerProcessor, FourToTwoMatchesSoxRemix) {
  if (!MusicDSP::Testing::toolAvailable("sox")) GTEST_SKIP() << "no sox";
  const std::string in = kivo_test::ScratchFile("mix_in.wav");
  const std::string out = kivo_test::ScratchFile("mix_out.wav");
  ASSERT_TRUE(MusicDSP::Testing::runQuietly("sox -n -r 48000 -c 4 -b 32 -e floating-point '" + in +
                                  "' synth 0.25 sine 300 sine 500 sawtooth 700 square 900 vol 0.2"));
  // sox counts channels from 1, so "1,3 2,4" is inputs 0 + 2 and 1 + 3 here. Without -m, sox would
  // scale each mix down by its number of inputs and the plain sums would not match.
  ASSERT_TRUE(MusicDSP::Testing::runQuietly("sox '" + in + "' -b 32 -e floating-point '" + out +
                                  "' remix -m 1,3 2,4"));
  const auto input = MusicDSP::Testing::readWavChannels(in);
  const auto expected = MusicDSP::Testing::readWavChannels(out);
  // These counts must hold before the loops below index the channels, hence ASSERT and not EXPECT.
  ASSERT_EQ(input.size(), 4u);
  ASSERT_EQ(expected.size(), 2u);

  MixerProcessor mixer(4, 2);
  const int n = static_cast<int>(input[0].size());
  Core::Block block(4, n), result(2, n);
  block.setNumSamples(n);
  result.setNumSamples(n);
  for (int c = 0; c < 4; ++c) std::copy(input[c].begin(), input[c].end(), block.audio.getWritePointer(c, 0));
  mixer.process(block, result);
  double worst = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < n; ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(result.audio.getReadPointer(c, 0)[i]) - expected[c][i]));
    }
  }
  // 2^-24 is about 6e-8, so only float rounding may separate the two mixes.
  EXPECT_LE(worst, std::ldexp(1.0, -24));
}

TEST(MixerProcessor, Shapes) {
  struct Case {
    int inputs;
    int outputs;
    bool accepted;
  };
  // The output count must divide the input count, and both must be positive: 0 -> 2 and -2 -> -1
  // would pass a bare remainder test, yet they must throw too.
  const Case cases[] = {{2, 2, true}, {2, 1, true}, {4, 2, true}, {2, 4, false},
                        {1, 2, false}, {0, 2, false}, {2, 0, false}, {-2, -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.inputs) + " -> " + std::to_string(c.outputs));
    if (!c.accepted) {
      EXPECT_THROW(MixerProcessor(c.inputs, c.outputs), std::runtime_error);
      continue;
    }
    MixerProcessor mixer(c.inputs, c.outputs);
    auto in = rampBlock(c.inputs, 8);
    Core::Block out(c.outputs, 8);
    out.setNumSamples(8);
    mixer.process(in, out);
    for (int t = 0; t < c.outputs; ++t) {
      for (int i = 0; i < 8; ++i) {
        float sum = 0.0f;
        // For 4 -> 2, target 1 starts at source 1 and steps by 2, which adds sources 1 and 3.
        for (int s = t; s < c.inputs; s += c.outputs) sum += in.audio.getReadPointer(s, 0)[i];
        ASSERT_FLOAT_EQ(out.audio.getReadPointer(t, 0)[i], sum);
      }
    }
  }
  try {
    MixerProcessor(2, 4);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "MixerProcessor can't yet process a number of input channels that is not an "
                 "integer multiple of the number of output channels");
  }
}

TEST(MixerProcessor, FewerInputChannelsAndASmallerOutputBlock) {
  MixerProcessor mixer(4, 2);
  // The block has half the channels the mixer was built for. Output 1 then gets input 1 alone, 2 *
  // 0.01 * 7 = 0.14, and the absent input 3 adds nothing.
  auto in = rampBlock(2, 8);
  Core::Block out(2, 8);
  out.setNumSamples(8);
  mixer.process(in, out);
  EXPECT_FLOAT_EQ(out.audio.getReadPointer(1, 0)[7], 0.14f);
  // A target channel the output block lacks is skipped, not thrown.
  Core::Block mono(1, 8);
  mono.setNumSamples(8);
  auto four = rampBlock(4, 8);
  EXPECT_NO_THROW(mixer.process(four, mono));
  // Output 0 still takes inputs 0 and 2 of the four.
  EXPECT_FLOAT_EQ(mono.audio.getReadPointer(0, 0)[7], 0.07f + 0.21f);
}

TEST(MixerProcessor, StateCarriesTheCounts) {
  MixerProcessor mixer(4, 2);
  const auto written = mixer.getState();
  EXPECT_EQ(std::string(written.begin(), written.end()),
            R"({"num_input_channels":4,"num_output_channels":2,"parameters":{},"version":"12.2.2"})");

  struct Case {
    const char* state;
    bool accepted;
    int inputs;
    int outputs;
  };
  // Numbers written as texts are read, and 3 into 2 is accepted although it is no whole multiple.
  // A refusal does not always leave the counts alone: with a missing output count both stay at 2,
  // but with one of the wrong type the input count has already become 6.
  const Case cases[] = {
      {R"({"num_input_channels":"4","num_output_channels":"2","version":"12.2.2"})", true, 4, 2},
      {R"({"num_input_channels":3,"num_output_channels":2})", true, 3, 2},
      {R"({"num_input_channels":6})", false, 2, 2},
      {R"({"num_input_channels":6,"num_output_channels":{}})", false, 6, 2},
      {R"({"num_input_channels":2,"num_output_channels":0})", false, 2, 2},
      {R"({"num_input_channels":-1,"num_output_channels":1})", false, 2, 2},
      {"not json", false, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // A fresh target for each row makes 2 and 2, the default counts, the values to expect where
    // nothing was taken over.
    MixerProcessor target;
    EXPECT_EQ(target.setState(bytes(c.state)), c.accepted);
    EXPECT_EQ(target.getNumInputChannels(), c.inputs);
    EXPECT_EQ(target.getNumOutputChannels(), c.outputs);
  }
}

TEST(MixerProcessor, GainAndMixerGraphAllocatesNothing) {
  std::vector<float> signal(48000);
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.01f * static_cast<float>(i));
  auto gain = std::make_shared<GainProcessor>(-6.0f);
  auto graph = Graph::GraphBuilder()
                   .emplaceNode("source", std::make_shared<Testing::SignalSourceProcessor>(2, signal))
                   .emplaceNode("gain", gain)
                   .emplaceNode("mixer", std::make_shared<MixerProcessor>(2, 1))
                   .withConnection(Graph::PortType::Audio, {"gain", 0}, {"source", 0})
                   .withConnection(Graph::PortType::Audio, {"mixer", 0}, {"gain", 0})
                   .withPort(Graph::PortDirection::Output, Graph::PortType::Audio, 0, {"mixer", 0})
                   .build();
  Graph::Testing::GraphDriver driver({graph}, graph, 48000.0, 512);
  // One block is rendered before counting starts, which keeps first-block allocations out of the
  // count.
  driver.render(512);
  float peak = 0.0f;
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 1000; ++b) {
    // Blocks 0, 3, 6 and so on have 100 samples and the others 512, so a change of block size must
    // not allocate either.
    auto& port = driver.render(b % 3 ? 512 : 100);
    peak = std::max(peak, std::fabs(port.getChannelPointer(0)[0]));
  }
  EXPECT_EQ(counter.stop(), 0u);
  // Both channels carry the same sine, so the mono sum peaks at 2 * 10^(-6/20), about 1.002. The
  // peak is taken from first samples of blocks only, hence the tolerance.
  EXPECT_NEAR(peak, 2.0f * decibelsToGain(-6.0f), 0.01f);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
