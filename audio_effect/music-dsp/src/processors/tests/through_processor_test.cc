/*
 * Checks the pass-through processor by handing it whole blocks and reading the output block.
 * Audio, MIDI events and parameter changes are tested apart, with blocks whose shapes or
 * capacities differ on purpose. Each test builds its own processor and output, so nothing carries
 * over from one to the next.
 */
#include "music_dsp/processors/through_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

// Each channel gets its own constant, fill + c, so swapped channels show up: fill 3 gives 3 on the
// left and 4 on the right.
Core::Block blockOf(int channels, int samples, float fill) {
  Core::Block block(channels, samples);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < samples; ++i) block.audio.getWritePointer(c, i)[0] = fill + c;
  }
  return block;
}

TEST(ThroughProcessor, DescribesItself) {
  ThroughProcessor through;
  EXPECT_EQ(through.getName(), "Through");
  EXPECT_EQ(through.getNumInputChannels(), 2);
  EXPECT_EQ(through.getNumOutputChannels(), 2);
  EXPECT_EQ(through.getLatencySamples(), 0);
  EXPECT_EQ(through.getTailSamples(), 0);
  EXPECT_EQ(through.getCompanionObject(), nullptr);
  EXPECT_TRUE(through.getParameters().empty());
  const auto state = through.getState();
  // With no parameters the state still holds an empty object, which setState() must accept back.
  EXPECT_NE(std::string(state.begin(), state.end()).find("\"parameters\":{}"), std::string::npos);
  EXPECT_TRUE(through.setState(state));
  const std::string bad = "not json";
  EXPECT_FALSE(through.setState(std::vector<std::uint8_t>(bad.begin(), bad.end())));
}

TEST(ThroughProcessor, CopiesTheChannelsBothBlocksHaveOverTheShorterLength) {
  ThroughProcessor through;
  const Core::Block mono = blockOf(1, 8, 1.0f);
  Core::Block stereo(2, 8);
  through.process(mono, stereo);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(stereo.audio.getReadPointer(0, i)[0], 1.0f);
    // The mono input reaches channel 0 only; channel 1 keeps the zeros the block started with.
    EXPECT_EQ(stereo.audio.getReadPointer(1, i)[0], 0.0f);
  }
  Core::Block shortInput = blockOf(2, 8, 3.0f);
  // The buffer still has 8 samples, but the block's own count is now 5, so indices 5 to 7 must
  // stay zero.
  shortInput.context.num_samples = 5;
  Core::Block output(2, 8);
  through.process(shortInput, output);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(output.audio.getReadPointer(1, i)[0], i < 5 ? 4.0f : 0.0f);
}

TEST(ThroughProcessor, ForwardsEventsInTheirOrderWithoutAudio) {
  ThroughProcessor through;
  Core::Block input(0, 0);
  // The times are out of order on purpose: the output must keep arrival order, not sort.
  for (double t : {30.0, 10.0, 20.0}) input.midi.push_back({t, 0x90, 0, 60, 100});
  input.parameter_changes.addParameterChange({3, 5.0, 0.25f});
  input.parameter_changes.addParameterChange({3, 7.0, 0.5f});
  input.parameter_changes.addParameterChange({1, 2.0, 1.0f});
  Core::Block output(2, 16);
  through.process(input, output);
  ASSERT_EQ(output.midi.size(), 3u);
  EXPECT_EQ(output.midi.at(0).time, 30.0);
  EXPECT_EQ(output.midi.at(1).time, 10.0);
  EXPECT_EQ(output.midi.at(2).time, 20.0);
  // Three changes make two queues, in order of first appearance: index 3 with two points, then
  // index 1.
  ASSERT_EQ(output.parameter_changes.size(), 2u);
  EXPECT_EQ(output.parameter_changes.at(0).parameter_index, 3);
  EXPECT_EQ(output.parameter_changes.at(0).points.size(), 2u);
  EXPECT_EQ(output.parameter_changes.at(1).points.at(0).value, 1.0f);
}

TEST(ThroughProcessor, DropsEventsPastTheOutputCapacity) {
  ThroughProcessor through;
  // The input is given room for 600 events, while the output has its default capacity.
  Core::Block input(Core::MidiEventBuffer(600));
  for (int i = 0; i < 600; ++i) input.midi.push_back({static_cast<double>(i), 0x90, 0, 60, 1});
  Core::Block output(2, 0);
  through.process(input, output);
  ASSERT_EQ(output.midi.size(), Core::MidiEventBuffer::kBlockCapacity);
  // The earliest events survive: times 0 to 511 fit and the rest are dropped.
  EXPECT_EQ(output.midi.back().time, 511.0);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
