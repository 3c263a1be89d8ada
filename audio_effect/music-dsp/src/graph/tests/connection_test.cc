/*
 * Tests how audio ports map onto the channels of a block and how connections compare, describe
 * themselves and judge compatibility. Ports are views, so the tests write through a port or a
 * block and read the value back from the other side. Connections are built as upstream node, its
 * output port, then the downstream input port.
 */
#include "music_dsp/graph/connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "graph_test_utilities.h"
#include "music_dsp/graph/audio_port.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

using Testing::throughNode;

TEST(AudioPort, CoversTheNamedChannels) {
  auto block = std::make_shared<Core::Block>(2, 4);
  EXPECT_EQ(AudioPort(block).getNumChannels(), 2);
  AudioPort second(block, {1});
  // Channel 0 of this port is channel 1 of the block, so the 7 must appear at block channel 1,
  // sample 2.
  second.getChannelPointer(0)[2] = 7.0f;
  EXPECT_EQ(block->audio.getReadPointer(1, 2)[0], 7.0f);
  EXPECT_EQ(second.getNumSamples(), 4);
  block->context.num_samples = 3;  // nominal, not allocated
  EXPECT_EQ(second.getNumSamples(), 3);

  auto none = std::make_shared<Core::Block>(0, 0);
  EXPECT_EQ(AudioPort(none, {}).getNumChannels(), 0);
  // With two channels, 2 is the first index past the end and -1 lies below the range.
  for (int bad : {2, -1}) {
    try {
      AudioPort(block, {0, bad});
      FAIL() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Can't construct an AudioPort referencing block channel index " +
                    std::to_string(bad) + " for a block with only 2 channels");
    }
  }
}

TEST(AudioPort, CopiesCheckLengthsFirst) {
  auto source = std::make_shared<Core::Block>(2, 4);
  source->audio.getWritePointer(1, 3)[0] = 5.0f;
  auto same = std::make_shared<Core::Block>(3, 4);
  AudioPort from(source);
  AudioPort to(same, {1, 2});
  // Port channel 1 of to is block channel 2, so the 5 at sample 3 arrives in channel 2 and channel
  // 0 is not addressed.
  from.copyTo(to);
  EXPECT_EQ(same->audio.getReadPointer(2, 3)[0], 5.0f);

  auto shorter = std::make_shared<Core::Block>(2, 3);
  AudioPort shortPort(shorter);
  EXPECT_THROW(from.copyTo(shortPort), std::runtime_error);
  AudioPort narrow(same, {0});
  EXPECT_THROW(from.copyTo(narrow), std::runtime_error);

  Core::AudioBuffer buffer(2, 6);
  // Four samples at offset 2 end exactly at the buffer's length of 6, and sample 3 lands at 5.
  // Offset 3 would need 7.
  from.copyTo(buffer, 2);
  EXPECT_EQ(buffer.getReadPointer(1, 5)[0], 5.0f);
  try {
    from.copyTo(buffer, 3);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "AudioPort cannot copy channel data beyond the sample bounds of a destination "
                 "AudioBuffer");
  }
  EXPECT_THROW(from.copyTo(buffer, -1), std::runtime_error);
}

TEST(Connection, ComparesAsTheTriple) {
  auto a = throughNode("a");
  auto b = throughNode("b");
  EXPECT_EQ(MidiConnection(a, 0, 0), MidiConnection(a, 0, 0));
  EXPECT_NE(MidiConnection(a, 0, 0), MidiConnection(a, 0, 1));
  EXPECT_NE(MidiConnection(a, 0, 0), MidiConnection(b, 0, 0));
  EXPECT_LT(ParameterChangeConnection(a, 0, 0), ParameterChangeConnection(a, 0, 1));
  // The output port outranks the input port: 0 before 1 decides, although 5 is greater than 0.
  EXPECT_LT(ParameterChangeConnection(a, 0, 5), ParameterChangeConnection(a, 1, 0));
  EXPECT_FALSE(AudioConnection(a, 1, 0) < AudioConnection(a, 0, 7));
}

TEST(Connection, DescribesTheUpstreamNodeOnOneLine) {
  auto gain = throughNode("gain");
  const std::string text = describeAudioConnection(AudioConnection(gain, 0, 1));
  // The address differs between runs, so it is matched by pattern. regex_match must cover the
  // whole text, which rules out line breaks or trailing output.
  const std::regex shape(
      R"(\{"downstream_input_port_index":1,"upstream_node":\{"address":"0x[0-9a-f]+","id":"gain",)"
      R"("num_output_ports":1,"output_port_audio_channels":\[2\]\},"upstream_output_port_index":0\})");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(Connection, IsCompatibleWhenChannelCountsMatch) {
  auto gain = throughNode("gain");
  auto block = std::make_shared<Core::Block>(3, 0);
  // Channels 0 and 2 count as two, matching the node's stereo output; which channels they are does
  // not matter.
  EXPECT_TRUE(AudioConnection(gain, 0, 0).isCompatible(AudioPort(block, {0, 2})));
  EXPECT_FALSE(AudioConnection(gain, 0, 0).isCompatible(AudioPort(block, {0})));
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
