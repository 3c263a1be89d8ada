/*
 * Checks ProcessorNode as one link in a pull graph: a node is wired to its upstream nodes,
 * prepared, and then asked for an output port, which makes it fetch its inputs, run its processor
 * and keep the result for the rest of the cycle. Small stub processors that count calls, add
 * latency, sum ports or play a fixed signal make each effect visible as an exact number.
 * Connections come before the GraphDriver, which is given the nodes, the node to render, the
 * sample rate and the longest block. A render starts a new cycle, so direct pulls after it read
 * what that cycle already produced.
 */
#include "music_dsp/graph/processor_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../processors/tests/graph_test_processors.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "graph_test_utilities.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

using Processors::Testing::CountingProcessor;
using Processors::Testing::LatencyProcessor;
using Processors::Testing::SignalSourceProcessor;
using Processors::Testing::SummingProcessor;
using Testing::GraphDriver;
using Testing::messageOf;

// Without a layout the node puts the processor's channels into a single audio port per direction,
// so a stereo processor gets one two-channel port. The id shows up in error texts, which is why
// tests that compare messages name their nodes.
std::shared_ptr<ProcessorNode> node(std::shared_ptr<Processors::IProcessor> processor,
                                    const std::string& id) {
  auto n = std::make_shared<ProcessorNode>(std::move(processor));
  n->setId(id);
  return n;
}

// Here the caller splits the processor's channels over ports: {2, 2} in and {2} out turns a summer
// with four inputs into two stereo input ports and one stereo output port.
std::shared_ptr<ProcessorNode> node(std::shared_ptr<Processors::IProcessor> processor,
                                    const std::string& id, const ProcessorNode::PortLayout& in,
                                    const ProcessorNode::PortLayout& out) {
  auto n = std::make_shared<ProcessorNode>(std::move(processor), in, out);
  n->setId(id);
  return n;
}

TEST(ProcessorNode, PortLayouts) {
  // One processor can back several nodes here because none of them is prepared or processes; the
  // layout belongs to the node, not to the processor.
  auto through = std::make_shared<Processors::ThroughProcessor>();
  ProcessorNode plain(through);
  // A node that has not been given an id reports this placeholder.
  EXPECT_EQ(plain.getId(), "unknown");
  EXPECT_EQ(plain.getNumberOfInputAudioPorts(), 1);
  EXPECT_EQ(plain.getNumberOfChannelsInOutputAudioPort(0), 2);
  EXPECT_EQ(plain.getNumberOfInputMidiPorts(), 1);
  EXPECT_EQ(plain.getNumberOfOutputParameterChangePorts(), 1);
  // The two input channels become two mono ports, 1 + 1 = 2, which just fits the stereo processor.
  ProcessorNode split(through, {1, 1}, {2});
  EXPECT_EQ(split.getNumberOfInputAudioPorts(), 2);
  EXPECT_EQ(split.getNumberOfChannelsInInputAudioPort(1), 1);
  EXPECT_EQ(split.getPortLayoutDescription(),
            R"({"input_audio_channels":[1,1],"output_audio_channels":[2]})");
  split.setId("split");
  const auto state = split.getState();
  // The whole string is compared, so key order matters too. The ports object is the same text that
  // getPortLayoutDescription gives above, and the version stands both at node level and inside the
  // processor state, so a version change has to be made in two places here.
  EXPECT_EQ(
      std::string(state.begin(), state.end()),
      R"({"node_id":"split","node_type":"processor_node","ports":{"input_audio_channels":[1,1],)"
      R"("output_audio_channels":[2]},"processor_name":"Through","processor_state":)"
      R"({"parameters":{},"version":"12.2.2"},"version":"12.2.2"})");
  // A processor with no input channels gives a node with no input port at all, rather than one
  // port of zero channels.
  ProcessorNode source(std::make_shared<SignalSourceProcessor>(2, std::vector<float>{}));
  EXPECT_EQ(source.getNumberOfInputAudioPorts(), 0);
  EXPECT_THROW(split.getNumberOfChannelsInInputAudioPort(2), std::out_of_range);
  EXPECT_THROW(split.getNumberOfChannelsInOutputAudioPort(-1), std::out_of_range);

  // The limit applies to the sum over the ports, not to each port: 2 + 2 = 4 channels are asked of
  // a processor that has 2, although each port alone would fit.
  EXPECT_EQ(messageOf([&] {
              ProcessorNode(through, {2, 2}, {2});
            }),
            "Graph::ProcessorNode construction attempted with more channels in audio ports than "
            "available in  the processor. (Channels in port layout: 4, Channels in processor "
            "block: 2)");
  // The totals would pass the channel limit, so a negative count has to be refused on its own
  // account.
  EXPECT_THROW(ProcessorNode(through, {2}, {-1}), std::invalid_argument);
}

TEST(ProcessorNode, RefusedConnectionsSayWhy) {
  auto up = node(std::make_shared<Processors::ThroughProcessor>(), "up");
  auto other = node(std::make_shared<Processors::ThroughProcessor>(), "other");
  auto mono = node(std::make_shared<Processors::ThroughProcessor>(1, 1), "mono");
  auto down = node(std::make_shared<Processors::ThroughProcessor>(), "down");
  // These connections set the state that the cases below run into: input audio port 0 is taken,
  // and one parameter change source and two MIDI sources are in place.
  down->addUpstreamAudioConnection({up, 0, 0});
  down->addUpstreamMidiConnection({up, 0, 0});
  down->addUpstreamMidiConnection({other, 0, 0});  // a second MIDI source is fine
  down->addUpstreamParameterChangeConnection({up, 0, 0});

  // The audio messages end in this text, with its leading space. The MIDI and parameter change
  // messages spell out their own endings, some without a space, so they can't share it.
  const std::string id = " ProcessorNode unique identifier: down";
  struct Case {
    std::function<void()> connect;
    std::string message;
  };
  const Case cases[] = {
      {[&] {
         // An audio input port takes one source, so even a different upstream node is refused once
         // the port is in use.
         down->addUpstreamAudioConnection({other, 0, 0});
       },
       "Input audio port 0 is already connected to ProcessorNode." + id},
      {[&] {
         down->addUpstreamAudioConnection({other, 0, 1});
       },
       "Can't connect to missing input audio port 1 on ProcessorNode with only 1 input ports." +
           id},
      {[&] {
         down->addUpstreamAudioConnection({other, 0, -1});
       },
       "Can't connect to missing input audio port -1 on ProcessorNode with only 1 input ports." +
           id},
      {[&] {
         down->addUpstreamAudioConnection({other, 1, 0});
       },
       "Can't add AudioConnection with upstream port index 1 to upstream ProcessorNode with only "
       "1 output audio ports." +
           id},
      {[&] {
         down->addUpstreamAudioConnection({other, -1, 0});
       },
       "Can't add AudioConnection with upstream port index -1 to upstream ProcessorNode with "
       "only 1 output audio ports." +
           id},
      {[&] {
         // For MIDI a duplicate means the same upstream node and the same ports; another node on
         // the same input port was accepted above.
         down->addUpstreamMidiConnection({up, 0, 0});
       },
       "Attempting to make duplicate upstream midi connection to ProcessorNode with unique "
       "identifier: down"},
      {[&] {
         // mono is not yet connected to down, so the refusal comes from the port index and not
         // from the duplicate check.
         down->addUpstreamMidiConnection({mono, 0, 1});
       },
       "Can't connect to missing midi input port 1 on ProcessorNode with only 1 input "
       "ports.ProcessorNode unique identifier: down"},
      {[&] {
         down->addUpstreamMidiConnection({mono, -1, 0});
       },
       "Can't add MidiConnection with upstream port index -1 to upstream ProcessorNode with only "
       "1 output midi ports.ProcessorNode unique identifier: down"},
      {[&] {
         down->addUpstreamParameterChangeConnection({up, 0, 0});
       },
       "Attempting to make duplicate upstream parameter change connection to ProcessorNodewith "
       "unique identifier: down"},
      {[&] {
         down->addUpstreamParameterChangeConnection({mono, 0, 2});
       },
       "Can't connect to missing parameter change input port 2 on ProcessorNode with only 1 "
       "input ports.ProcessorNode unique identifier: down"},
      {[&] {
         down->addUpstreamParameterChangeConnection({mono, 3, 0});
       },
       "Can't add ParameterChangesConnection with upstream port index 3 to upstream ProcessorNode "
       "with only 1 output parameter change ports.ProcessorNode unique identifier: down"},
  };
  // The cases run in turn against the same down node, so a connection that was wrongly accepted
  // would also show in the counts below.
  for (const auto& c : cases) EXPECT_EQ(messageOf(c.connect), c.message);
  // A refused connection must leave the lists as they were: one audio, two MIDI and one parameter
  // change connection from the setup.
  EXPECT_EQ(down->getUpstreamAudioConnections().size(), 1u);
  EXPECT_EQ(down->getUpstreamMidiConnections().size(), 2u);
  EXPECT_EQ(down->getUpstreamParameterChangeConnections().size(), 1u);

  // A mono upstream into a stereo port: the description names the upstream.
  auto fresh = node(std::make_shared<Processors::ThroughProcessor>(), "fresh");
  const std::string incompatible = messageOf([&] {
    fresh->addUpstreamAudioConnection({mono, 0, 0});
  });
  // The description holds the address of the upstream node, which differs from run to run, so the
  // message is matched by pattern with that one field left open.
  const std::regex shape(
      R"(AudioConnection for downstream node with id "fresh" is incompatible\. Connection )"
      R"(description: \{"downstream_input_port_index":0,"upstream_node":\{"address":"[^"]+",)"
      R"("id":"mono","num_output_ports":1,"output_port_audio_channels":\[1\]\},)"
      R"("upstream_output_port_index":0\}\. Number of audio channels in downstream port = 2)");
  EXPECT_TRUE(std::regex_match(incompatible, shape)) << incompatible;
  EXPECT_TRUE(fresh->getUpstreamAudioConnections().empty());
}

// The counted node feeds two readers, so a node that ran on each pull would advance its processor
// twice per block and the readers would hear different audio.
TEST(ProcessorNode, ProcessesOncePerCycle) {
  auto counting = std::make_shared<CountingProcessor>();
  auto counted = node(counting, "counted");
  auto left = node(std::make_shared<Processors::ThroughProcessor>(), "left");
  auto right = node(std::make_shared<Processors::ThroughProcessor>(), "right");
  left->addUpstreamAudioConnection({counted, 0, 0});
  right->addUpstreamAudioConnection({counted, 0, 0});
  GraphDriver driver({counted, left, right}, right, 48000.0, 64);
  driver.render(64);
  // right has already been rendered, which ran counted. Pulling left and then counted itself in
  // the same cycle must reuse that output, so the count stays at 1 until the next render.
  left->pullAudioPort(0);
  counted->pullAudioPort(0);
  EXPECT_EQ(counting->processCount, 1);
  driver.render(64);
  EXPECT_EQ(counting->processCount, 2);

  // The port index is checked on each kind of pull, both past the end and below zero.
  EXPECT_EQ(messageOf([&] { counted->pullAudioPort(1); }),
            "ProcessorNode::pullAudioPort: output port index 1 does not exist.");
  EXPECT_EQ(messageOf([&] { counted->pullMidiPort(-1); }),
            "ProcessorNode::pullMidiPort: output port index -1 does not exist.");
  EXPECT_EQ(messageOf([&] { counted->pullParameterChangePort(1); }),
            "ProcessorNode::pullParameterChangePort: output port index 1 does not exist.");
}

TEST(ProcessorNode, MergesMidiFromSeveralUpstreamNodesInTimeOrder) {
  auto a = node(std::make_shared<Processors::ThroughProcessor>(), "a");
  auto b = node(std::make_shared<Processors::ThroughProcessor>(), "b");
  auto down = node(std::make_shared<Processors::ThroughProcessor>(), "down");
  down->addUpstreamMidiConnection({a, 0, 0});
  down->addUpstreamMidiConnection({b, 0, 0});
  GraphDriver driver({a, b, down}, down, 48000.0, 64);
  // This cycle has to run before events are added by hand: a and b are then marked as processed,
  // and later pulls return their stored buffers instead of filling them again.
  driver.render(64);
  // The upstream nodes have processed this cycle; their outputs are read.
  a->pullMidiPort(0).getMidiEvents().push_back({30.0, 0x90, 0, 60, 1});
  b->pullMidiPort(0).getMidiEvents().push_back({10.0, 0x90, 0, 61, 1});
  // Only down is released to process again in the same cycle. It collects from a, then b, and must
  // sort by time: the event at 10 with note 61 comes before the one at 30 with note 60, although a
  // was connected first.
  down->resetProcessedFlag();
  const auto& merged = down->pullMidiPort(0).getMidiEvents();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged.at(0).data1, 61);
  EXPECT_EQ(merged.at(1).data1, 60);
}

// Where paths of different latency meet, the node has to delay the earlier one, or the two copies
// of the impulse would arrive 64 samples apart.
TEST(ProcessorNode, AlignsUpstreamLatencies) {
  std::vector<float> impulse(8, 0.0f);
  impulse[0] = 1.0f;
  auto source = node(std::make_shared<SignalSourceProcessor>(2, impulse), "source");
  auto a = node(std::make_shared<CountingProcessor>(), "a");
  auto b = node(std::make_shared<LatencyProcessor>(2, 64), "b");
  auto sum = node(std::make_shared<SummingProcessor>(), "sum", {2, 2}, {2});
  a->addUpstreamAudioConnection({source, 0, 0});
  b->addUpstreamAudioConnection({source, 0, 0});
  sum->addUpstreamAudioConnection({a, 0, 0});
  sum->addUpstreamAudioConnection({b, 0, 1});
  // The latency of a node is that of its slowest input plus its own: the path through b brings 64,
  // the one through a brings none, so the result is 64. The MIDI port reports the same figure
  // although no MIDI is connected.
  EXPECT_EQ(sum->getLatencyOfOutputAudioPort(0), 64);
  EXPECT_EQ(sum->getLatencyOfOutputMidiPort(0), 64);
  auto late = node(std::make_shared<LatencyProcessor>(2, 10), "late");
  late->addUpstreamAudioConnection({sum, 0, 0});
  // Latency adds up along the chain: 64 from sum and 10 from late itself.
  EXPECT_EQ(late->getLatencyOfOutputParameterChangePort(0), 74);

  GraphDriver driver({source, a, b, sum}, sum, 48000.0, 32);
  // Five blocks of 32 samples, read from channel 1. The delay of 64 spans two whole blocks, so the
  // impulse entering at sample 0 must be carried across block borders and comes out at the start
  // of the third.
  std::vector<float> out = driver.renderAll(160, {32}, 1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Both copies land on the same sample, 1 + 1 = 2. Without alignment there would be a 1 at
    // sample 0 and another at 64.
    EXPECT_EQ(out[i], i == 64 ? 2.0f : 0.0f) << "at " << i;
  }
}

TEST(ProcessorNode, PassesThroughWhenProcessingIsOff) {
  std::vector<float> ramp(64);
  // Each sample of the ramp has its own value, so a shift by even one sample would be seen.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  auto source = node(std::make_shared<SignalSourceProcessor>(2, ramp), "source");
  auto delayed = node(std::make_shared<LatencyProcessor>(2, 16), "delayed");
  delayed->addUpstreamAudioConnection({source, 0, 0});
  delayed->setIsProcessing(false);
  EXPECT_FALSE(delayed->isProcessing());
  // The reported latency stays at 16 while processing is off, although the samples below come out
  // undelayed: out[i] equals ramp[i], not ramp[i - 16].
  EXPECT_EQ(delayed->getLatencyOfOutputAudioPort(0), 16);
  GraphDriver driver({source, delayed}, delayed, 48000.0, 64);
  const AudioPort& out = driver.render(64);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 64; ++i)
      EXPECT_EQ(out.getChannelPointer(c)[i], ramp[static_cast<std::size_t>(i)]);
  }
}

TEST(ProcessorNode, RefusesBlocksLongerThanPrepared) {
  // The lengths in the text come from the loop below: 1024 samples requested, 512 prepared.
  const std::string message =
      "Cannot process block with nominal length 1024 samples on ProcessorNode. This node has "
      "non-empty audio buffers in its blocks, with length of only 512 samples. Use "
      "ProcessorNode::prepare (...) to allocate more.";
  auto counting = std::make_shared<CountingProcessor>();
  auto effect = node(counting, "effect");
  // A source has no input channels; its output block is checked all the same.
  auto source =
      node(std::make_shared<SignalSourceProcessor>(2, std::vector<float>(2048, 1.0f)), "source");
  for (const auto& n : {effect, source}) {
    GraphDriver driver({n}, n, 48000.0, 512);
    EXPECT_EQ(messageOf([&] { driver.render(1024); }), message);
    // Nothing was processed, so the next pull tries again.
    EXPECT_EQ(messageOf([&] { n->pullAudioPort(0); }), message);
    // The refusals leave the node usable: a block of the prepared length goes through afterwards.
    EXPECT_EQ(driver.render(512).getNumSamples(), 512);
  }
  // effect was asked three times, and the two refused attempts stopped before reaching its
  // processor, so just the 512-sample block counts.
  EXPECT_EQ(counting->processCount, 1);

  // Without a transport a cycle is the prepared maximum length.
  auto alone = node(std::make_shared<Processors::ThroughProcessor>(), "alone");
  alone->prepare({48000.0, 256});
  EXPECT_EQ(alone->pullAudioPort(0).getNumSamples(), 256);
}

// Passes its input through and looks at what lies past its block.
class TailSpy : public Processors::Testing::GraphTestProcessorBase {
 public:
  // Two channels in and out, to match the stereo ThroughProcessor that does the actual work.
  TailSpy() : GraphTestProcessorBase(2, 2) {}
  void process(const Core::Block& input, Core::Block& output) override {
    // num_samples is the length of the current block, while the audio buffer may be longer; the
    // samples from n up to the buffer's end are the tail.
    const int n = input.context.num_samples;
    for (int c = 0; c < 2; ++c) {
      const float* x = input.audio.getReadPointer(c, 0);
      for (int i = 0; i < n; ++i) nonFinite += std::isfinite(x[i]) ? 0 : 1;
      for (int i = n; i < input.audio.getNumSamples(); ++i) {
        tailPeak = std::max(tailPeak, std::fabs(x[i]));
      }
    }
    // The audio still has to come out, since the test also reads the node's output.
    through_.process(input, output);
  }
  // Both results build up over the calls to process, so one check at the end of the test covers
  // each block rendered before it.
  float tailPeak = 0.0f;
  int nonFinite = 0;

 private:
  Processors::ThroughProcessor through_;
};

// The node writes only the block into its input, so after a shorter block
// what an earlier, longer one left must still read as silence; and the copy
// in guards every sample.
TEST(ProcessorNode, InputPastAShorterBlockIsSilentAndEverySampleIsGuarded) {
  std::vector<float> signal(2048, 0.5f);
  // The bad samples lie in the third block: after 512 + 100 samples it starts at 612, so 700 and
  // 701 fall at offsets 88 and 89.
  signal[700] = std::numeric_limits<float>::quiet_NaN();
  signal[701] = std::numeric_limits<float>::infinity();
  auto source = node(std::make_shared<SignalSourceProcessor>(2, signal), "source");
  auto spy = std::make_shared<TailSpy>();
  auto reader = node(spy, "reader");
  reader->addUpstreamAudioConnection({source, 0, 0});
  GraphDriver driver({source, reader}, reader, 48000.0, 512);
  driver.render(512);
  driver.render(100);
  const AudioPort& third = driver.render(300);  // samples 612 to 911
  // The sample just before the bad ones is untouched, so the guard replaces single samples and
  // does not mute the block.
  EXPECT_EQ(third.getChannelPointer(1)[87], 0.5f);
  EXPECT_EQ(third.getChannelPointer(1)[88], 0.0f);
  EXPECT_EQ(third.getChannelPointer(0)[89], 0.0f);
  // The largest change in length: a full block of 0.5 followed by a single sample leaves 511 old
  // samples that must be silent when the spy looks past its block.
  driver.render(512);
  driver.render(1);
  EXPECT_EQ(spy->tailPeak, 0.0f);
  EXPECT_EQ(spy->nonFinite, 0);
}

// Connections own their upstream nodes, so a cycle keeps itself alive; the
// test lets go of it at the end.
struct CycleNode : ProcessorNode {
  using ProcessorNode::ProcessorNode;
  // Clears the two kinds of connection that the test makes, which is enough to break its ownership
  // loop.
  void dropUpstream() {
    audio_connections_.clear();
    midi_connections_.clear();
  }
};

TEST(ProcessorNode, ReportsACycleInsteadOfRecursing) {
  auto a = std::make_shared<CycleNode>(std::make_shared<Processors::ThroughProcessor>());
  auto b = std::make_shared<CycleNode>(std::make_shared<Processors::ThroughProcessor>());
  a->setId("a");
  b->setId("b");
  a->addUpstreamAudioConnection({b, 0, 0});
  // Adding the connection that closes the loop is not refused; the cycle is found when something
  // walks the graph. It runs over audio one way and MIDI the other, so a search within one kind of
  // connection would miss it.
  b->addUpstreamMidiConnection({a, 0, 0});
  // Latency, prepare and pull each follow the upstream nodes, so each needs its own guard against
  // endless recursion.
  const std::string latency = messageOf([&] { a->getLatencyOfOutputAudioPort(0); });
  EXPECT_NE(latency.find("cycle"), std::string::npos) << latency;
  EXPECT_THROW(a->prepare({48000.0, 64}), std::runtime_error);
  const std::string pull = messageOf([&] { a->pullAudioPort(0); });
  EXPECT_NE(pull.find("cycle"), std::string::npos) << pull;
  EXPECT_NE(pull.find("ProcessorNode unique identifier: a"), std::string::npos) << pull;
  // The flags are released: the same error, not a stale state, every time.
  EXPECT_EQ(messageOf([&] { a->pullAudioPort(0); }), pull);
  a->dropUpstream();
  b->dropUpstream();
}

// source -> {direct, 64-sample latency} -> 4-in summer: twice the input, 64
// samples late, whatever the block lengths.
struct SpeechGraph {
  explicit SpeechGraph(const std::vector<float>& speech) {
    source = node(std::make_shared<SignalSourceProcessor>(2, speech), "source");
    latency = node(std::make_shared<LatencyProcessor>(2, 64), "latency");
    sum = node(std::make_shared<SummingProcessor>(), "sum", {2, 2}, {2});
    latency->addUpstreamAudioConnection({source, 0, 0});
    // The direct path goes to port 0 without delay, so sum itself must hold it back by 64 samples
    // to meet the delayed path on port 1.
    sum->addUpstreamAudioConnection({source, 0, 0});
    sum->addUpstreamAudioConnection({latency, 0, 1});
  }
  std::shared_ptr<ProcessorNode> source, latency, sum;
};

TEST(ProcessorNode, SpeechThroughTwoAlignedPathsIsTwiceTheInputDelayed) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const auto spoken = kivo_test::Speak("The graph lines up both paths.");
  ASSERT_TRUE(spoken.readable);
  const std::vector<float>& speech = spoken.samples;

  // A fixed seed gives the same block lengths on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<int> randomLengths;
  // The remainder is 0 to 511, so adding 1 gives lengths from 1 to 512: no empty block, and none
  // longer than the driver prepares.
  for (int i = 0; i < 64; ++i) randomLengths.push_back(1 + static_cast<int>(random() % 512));
  for (const auto& lengths :
       {std::vector<int>{64}, std::vector<int>{441}, std::vector<int>{512}, randomLengths}) {
    for (int channel : {0, 1}) {
      // The source's position and the delayed samples carry over between blocks, so each
      // combination of lengths and channel starts from a new graph.
      SpeechGraph graph(speech);
      GraphDriver driver({graph.source, graph.latency, graph.sum}, graph.sum, spoken.rate, 512);
      // The extra 64 samples let the end of the speech come out of the delay.
      const auto out = driver.renderAll(speech.size() + 64, lengths, channel);
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        // Output sample 64 is twice speech sample 0. Exact comparison works because adding a float
        // to itself doubles it without rounding.
        const float expected = i < 64 ? 0.0f : 2.0f * speech[i - 64];
        // Counting keeps a failure to one message instead of one for each wrong sample.
        mismatches += out[i] != expected;
      }
      EXPECT_EQ(mismatches, 0u) << "first block length " << lengths[0] << ", channel " << channel;
    }
  }
}

TEST(ProcessorNode, CyclesAllocateNothingAfterPrepare) {
  SpeechGraph graph(std::vector<float>(48000, 0.5f));
  auto counted = node(std::make_shared<CountingProcessor>(), "counted");
  auto last = node(std::make_shared<CountingProcessor>(), "last");
  // counted takes audio, MIDI and parameter changes from three different nodes, so the input
  // handling for each kind runs while allocations are counted.
  counted->addUpstreamAudioConnection({graph.sum, 0, 0});
  counted->addUpstreamMidiConnection({graph.source, 0, 0});
  counted->addUpstreamParameterChangeConnection({graph.latency, 0, 0});
  last->addUpstreamAudioConnection({counted, 0, 0});
  GraphDriver driver({graph.source, graph.latency, graph.sum, counted, last}, last, 48000.0, 512);
  // One cycle runs before the counter exists, so what happens just on the first render is not
  // counted.
  driver.render(512);
  kivo_test::AllocationCounter counter;
  // Even rounds render 100 samples and odd ones 512, so blocks keep shrinking and growing within
  // the prepared length. The 1000 rounds ask for 306000 samples, well past the 48000 of the
  // source, so the time after its signal ends is covered too.
  for (int i = 0; i < 1000; ++i) driver.render(i % 2 ? 512 : 100);
  EXPECT_EQ(counter.stop(), 0u);
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
