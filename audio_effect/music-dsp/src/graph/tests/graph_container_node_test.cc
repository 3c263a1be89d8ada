/*
 * Tests a node that wraps a sub-graph and offers chosen inner ports as its own, built either
 * directly from a node list and six port tables or through GraphBuilder. An input slot holds a
 * list of inner ports and fans out to them, while an output slot names one inner port whose data
 * is handed back. The early cases check mapping, refusals, forwarding and state on a container
 * alone. The later ones render whole graphs through GraphDriver, which prepares the graph once and
 * then resets the processed flags before each block.
 */
#include "music_dsp/graph/graph_container_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../processors/tests/graph_test_processors.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "graph_test_utilities.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/stream_source_processor.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

using Processors::Testing::LatencyProcessor;
using Processors::Testing::SignalSourceProcessor;
using Processors::Testing::SummingProcessor;
using Testing::messageOf;
using Testing::throughNode;

// The constructor takes the nodes, then the audio, MIDI and parameter change input tables, then
// the output tables in the same order. Comparing addresses shows that a pull gives back the inner
// node's own port object, not a copy.
TEST(GraphContainerNode, PullsReturnTheMappedNodesOwnPort) {
  auto b = std::make_shared<ProcessorNode>(std::make_shared<Processors::ThroughProcessor>(),
                                           ProcessorNode::PortLayout{2},
                                           ProcessorNode::PortLayout{1, 1});
  // Container audio output 0 maps to b's output 1, so passing the container's index straight
  // through would return the wrong port.
  GraphContainerNode container({b}, {}, {}, {}, {{b, 1}}, {{b, 0}}, {{b, 0}});
  container.prepare({48000.0, 16});
  EXPECT_EQ(&container.pullAudioPort(0), &b->pullAudioPort(1));
  EXPECT_EQ(&container.pullMidiPort(0), &b->pullMidiPort(0));
  EXPECT_EQ(&container.pullParameterChangePort(0), &b->pullParameterChangePort(0));
  EXPECT_EQ(container.getNumberOfChannelsInOutputAudioPort(0), 1);
  EXPECT_EQ(container.getLatencyOfOutputMidiPort(0), 0);
}

// Audio input 1 is an empty list and audio output 1 has a null node. Both are holes: they count
// towards the total of 2 ports but are refused like an index past the end. The MIDI and parameter
// change tables are empty, so index 0 is already out of range there.
TEST(GraphContainerNode, RefusesPortsOutsideItsTablesAndHoles) {
  auto a = throughNode("a");
  GraphContainerNode container({a}, {{{a, 0}}, {}}, {}, {}, {{a, 0}, {nullptr, 0}}, {}, {});
  const std::string range = "GraphContainerNode::pullAudioPort: out of range port index ";
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {[&] { container.pullAudioPort(2); }, range + "2 for Graph with 2 ports. Graph id: unknown"},
      {[&] { container.pullAudioPort(-1); },
       range + "-1 for Graph with 2 ports. Graph id: unknown"},
      {[&] { container.pullAudioPort(1); }, range + "1 for Graph with 2 ports. Graph id: unknown"},
      {[&] { container.pullMidiPort(0); },
       "GraphContainerNode::pullMidiPort: out of range port index 0 for Graph with 0 ports. "
       "Graph id: unknown"},
      {[&] { container.getLatencyOfOutputAudioPort(1); },
       "GraphContainerNode::getLatencyOfOutputAudioPort: out of range port index 1 for Graph "
       "with 2 ports. Graph id: unknown"},
      {[&] { container.getNumberOfChannelsInInputAudioPort(1); },
       "GraphContainerNode::getNumberOfChannelsInInputAudioPort: out of range port index 1 for "
       "Graph with 2 ports. Graph id: unknown"},
      {[&] { container.getNumberOfChannelsInOutputAudioPort(5); },
       "GraphContainerNode::getNumberOfChannelsInOutputAudioPort: out of range port index 5 for "
       "Graph with 2 ports. Graph id: unknown"},
      {[&] {
         container.addUpstreamParameterChangeConnection({a, 0, 0});
       },
       "GraphContainerNode::addUpstreamParameterChangeConnection: out of range port index 0 for "
       "Graph with 0 ports. Graph id: unknown"},
  };
  for (const auto& c : cases) {
    // Each call runs twice, once for the exception type and once for the text, so a refused call
    // has to leave the container able to refuse again in the same words.
    EXPECT_THROW(c.call(), std::out_of_range);
    EXPECT_EQ(messageOf(c.call), c.message);
  }
  container.setId("g");
  EXPECT_EQ(messageOf([&] { container.pullAudioPort(3); }),
            range + "3 for Graph with 2 ports. Graph id: g");
  EXPECT_EQ(container.getNumberOfChannelsInInputAudioPort(0), 2);
}

TEST(GraphContainerNode, ForwardsUpstreamConnectionsToEveryMappedPort) {
  // The first three outputs have no channels; only output 3 matches the two-channel inputs of a
  // and b, and its index differs from the downstream index 0, so swapped indices would show.
  auto outer = std::make_shared<ProcessorNode>(std::make_shared<Processors::ThroughProcessor>(),
                                               ProcessorNode::PortLayout{2},
                                               ProcessorNode::PortLayout{0, 0, 0, 2});
  auto a = throughNode("a");
  auto b = throughNode("b");
  GraphContainerNode container({a, b}, {{{a, 0}, {b, 0}}}, {{{a, 0}, {b, 0}}}, {}, {}, {}, {});
  container.addUpstreamAudioConnection({outer, 3, 0});
  for (const auto& node : {a, b}) {
    ASSERT_EQ(node->getUpstreamAudioConnections().size(), 1u);
    EXPECT_EQ(node->getUpstreamAudioConnections()[0], AudioConnection(outer, 3, 0));
  }
  ASSERT_EQ(container.getUpstreamAudioConnections().size(), 1u);
  EXPECT_EQ(container.getUpstreamAudioConnections()[0], AudioConnection(outer, 3, 0));

  // b already has this MIDI connection: a gets it, b refuses it, and the
  // container records nothing.
  b->addUpstreamMidiConnection({outer, 0, 0});
  // Forwarding is not rolled back: a comes before b in the table, so it keeps its connection after
  // b has thrown. A caller that catches this is left with a half-connected sub-graph.
  EXPECT_THROW(container.addUpstreamMidiConnection({outer, 0, 0}), std::runtime_error);
  EXPECT_EQ(a->getUpstreamMidiConnections().size(), 1u);
  EXPECT_TRUE(container.getUpstreamMidiConnections().empty());
}

TEST(GraphContainerNode, IsProcessingWhenAnyNestedNodeIs) {
  GraphContainerNode empty({}, {}, {}, {}, {}, {}, {});
  EXPECT_FALSE(empty.isProcessing());
  auto a = throughNode("a");
  auto b = throughNode("b");
  auto inner = std::make_shared<GraphContainerNode>(
      std::vector<std::shared_ptr<INode>>{b}, GraphContainerNode::InputPortTable{},
      GraphContainerNode::InputPortTable{}, GraphContainerNode::InputPortTable{},
      GraphContainerNode::OutputPortTable{}, GraphContainerNode::OutputPortTable{},
      GraphContainerNode::OutputPortTable{});
  GraphContainerNode outer({a, inner}, {}, {}, {}, {}, {}, {});
  // Puts the nested nodes into a known state, b included, so that the later change on b is the
  // only thing that can turn the answer.
  outer.setIsProcessing(false);
  EXPECT_FALSE(outer.isProcessing());
  // The change is made on b directly, two levels down, so outer has to ask through inner at the
  // time of the call.
  b->setIsProcessing(true);
  EXPECT_TRUE(outer.isProcessing());
}

// Nodes are inserted as b then a but listed with a first, and the ids given to insertNode replace
// x and y. Output index 2 leaves slots 0 and 1 as holes, which are not written: the ports list has
// just the input at 0 and the output at 2.
TEST(GraphContainerNode, StateListsNodesInternalConnectionsAndPorts) {
  auto outside = throughNode("outside");
  // withConnection takes the downstream end first, so here a feeds b.
  auto built = GraphBuilder()
                   .insertNode("b", throughNode("x"))
                   .insertNode("a", throughNode("y"))
                   .withConnection(PortType::Audio, {"b", 0}, {"a", 0})
                   .withPort(PortDirection::Input, PortType::Audio, 0, {"a", 0})
                   .withPort(PortDirection::Output, PortType::Audio, 2, {"b", 0})
                   .build();
  built->addUpstreamAudioConnection({outside, 0, 0});
  const auto bytes = built->getState();
  const auto state = nlohmann::json::parse(bytes.begin(), bytes.end());
  EXPECT_EQ(state["node_type"], "graph_container_node");
  EXPECT_EQ(state["version"], "12.2.2");
  ASSERT_EQ(state["nodes"].size(), 2u);
  EXPECT_EQ(state["nodes"][0]["node_id"], "a");
  EXPECT_EQ(state["nodes"][0]["processor_name"], "Through");
  // The forwarded connection from outside is not internal.
  EXPECT_EQ(state["connections"].dump(),
            R"([{"downstream_node_id":"b","downstream_port_index":0,"port_type":"audio",)"
            R"("upstream_node_id":"a","upstream_port_index":0}])");
  EXPECT_EQ(state["ports"].size(), 2u);
  EXPECT_EQ(state["ports"][1]["port_index"], 2);
  EXPECT_EQ(state["ports"][1]["port_direction"], "output");
  // Read back, the container describes itself the same way, its forwarded
  // connection made again.
  built->setState(bytes);
  EXPECT_EQ(built->getState(), bytes);
  EXPECT_EQ(built->getUpstreamAudioConnections().size(), 1u);
}

// source -> {direct, 64-sample latency} -> summer, flat or with the two
// paths and the summer nested two containers deep.
std::vector<float> renderSpeechGraph(const std::vector<float>& speech, int rate, bool nested) {
  // The two copies of the speech meet at the summer in step only if the direct path is held back
  // by 64 samples. No node here does that, so the graph has to.
  auto source = std::make_shared<SignalSourceProcessor>(2, speech);
  auto latency = std::make_shared<LatencyProcessor>(2, 64);
  auto sumNode = std::make_shared<ProcessorNode>(std::make_shared<SummingProcessor>(),
                                                 ProcessorNode::PortLayout{2, 2},
                                                 ProcessorNode::PortLayout{2});
  std::shared_ptr<INode> graph;
  if (!nested) {
    graph = GraphBuilder()
                .emplaceNode("source", source)
                .emplaceNode("latency", latency)
                .insertNode("sum", sumNode)
                .withConnection(PortType::Audio, {"latency", 0}, {"source", 0})
                .withConnection(PortType::Audio, {"sum", 0}, {"source", 0})
                .withConnection(PortType::Audio, {"sum", 1}, {"latency", 0})
                .withPort(PortDirection::Output, PortType::Audio, 0, {"sum", 0})
                .build();
  } else {
    // Both input ports have index 0, which gives the container a single input feeding sum and
    // latency. The fork now lies inside the container, so the 64-sample compensation has to happen
    // between the container's input and sum's port 0.
    auto inner = GraphBuilder()
                     .emplaceNode("latency", latency)
                     .insertNode("sum", sumNode)
                     .withConnection(PortType::Audio, {"sum", 1}, {"latency", 0})
                     .withPort(PortDirection::Input, PortType::Audio, 0, {"sum", 0})
                     .withPort(PortDirection::Input, PortType::Audio, 0, {"latency", 0})
                     .withPort(PortDirection::Output, PortType::Audio, 0, {"sum", 0})
                     .build();
    auto middle = GraphBuilder()
                      .insertNode("inner", inner)
                      .withPort(PortDirection::Input, PortType::Audio, 0, {"inner", 0})
                      .withPort(PortDirection::Output, PortType::Audio, 0, {"inner", 0})
                      .build();
    graph = GraphBuilder()
                .emplaceNode("source", source)
                .insertNode("middle", middle)
                .withConnection(PortType::Audio, {"middle", 0}, {"source", 0})
                .withPort(PortDirection::Output, PortType::Audio, 0, {"middle", 0})
                .build();
  }
  // The longest path decides: max(0, 64) = 64, and the nested form has to report it through both
  // containers.
  EXPECT_EQ(graph->getLatencyOfOutputAudioPort(0), 64);
  // Only the outermost graph goes to the driver, so that graph must pass the transport, prepare
  // and the flag reset down to its nodes. 512 is the longest block used below.
  Testing::GraphDriver driver({graph}, graph, rate, 512);
  // The extra 64 samples leave room for the delayed end of the speech. The uneven lengths move the
  // block borders about, and 17 is shorter than the delay, so a sample from the end of the 512
  // block waits across two borders.
  return driver.renderAll(speech.size() + 64, {441, 512, 17, 300}, 1);
}

TEST(GraphContainerNode, NestedContainersSoundLikeTheFlatGraph) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const auto spoken = kivo_test::Speak("Nested graphs sound the same.");
  ASSERT_TRUE(spoken.readable);
  const auto flat = renderSpeechGraph(spoken.samples, spoken.rate, false);
  const auto nested = renderSpeechGraph(spoken.samples, spoken.rate, true);
  EXPECT_EQ(flat, nested);
  std::size_t mismatches = 0;
  // Two aligned copies add up to exactly twice the sample in float, so no tolerance is needed:
  // output 64 is 2 * sample 0. Counting gives one failure for a bad render instead of one per
  // sample.
  for (std::size_t i = 64; i < flat.size(); ++i)
    mismatches += flat[i] != 2.0f * spoken.samples[i - 64];
  EXPECT_EQ(mismatches, 0u);
}

// Building, preparing and one full-size render come before the counter starts. From then on
// pushes, the callback, renders and pulls must not allocate.
TEST(GraphContainerNode, StreamSourcesThroughAContainerAllocateNothing) {
  auto audio = std::make_shared<Processors::StreamSourceProcessor>(2);
  auto events = std::make_shared<Processors::StreamSourceProcessor>(0);
  float phase = 0.0f;
  // The phase is captured by reference, so the ramp carries on from block to block; the length
  // comes from the block's context because it varies.
  audio->setCallback([&phase](Core::Block* block) {
    for (int i = 0; i < block->context.num_samples; ++i, phase += 0.01f) {
      block->audio.getWritePointer(0, i)[0] = phase;
    }
  });
  auto graph = GraphBuilder()
                   .emplaceNode("audio", audio)
                   .emplaceNode("events", events)
                   .emplaceNode("through", std::make_shared<Processors::ThroughProcessor>())
                   .withConnection(PortType::Audio, {"through", 0}, {"audio", 0})
                   .withConnection(PortType::Midi, {"through", 0}, {"events", 0})
                   .withConnection(PortType::ParameterChange, {"through", 0}, {"events", 0})
                   .withPort(PortDirection::Output, PortType::Audio, 0, {"through", 0})
                   .withPort(PortDirection::Output, PortType::Midi, 0, {"through", 0})
                   .build();
  Testing::GraphDriver driver({graph}, graph, 48000.0, 512);
  driver.render(512);
  std::size_t midiOut = 0;
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 1000; ++i) {
    events->pushMidiEvent(0x90, 0, 60, 100);
    events->pushQuantisedMidiEvent(0.25, 0x80, 0, 60, 0, 0.0);
    // The transport moves on at the end of render, so its beat here is the start of the block
    // about to be rendered.
    events->pushParameterChangeAtBeat(driver.transport->beat_position.load(), 1, 0.5f);
    driver.render(i % 2 ? 512 : 128);
    // The render pulled only the audio port. The MIDI of the same block has to be read before the
    // next render resets the flags.
    midiOut += graph->pullMidiPort(0).getMidiEvents().size();
  }
  EXPECT_EQ(counter.stop(), 0u);
  // Only 1000 plain events are pushed, so a higher total needs quantised ones to come through too.
  // It also rules out a run that allocates nothing because nothing flows.
  EXPECT_GT(midiOut, 1000u);
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
