/*
 * Tests how GraphBuilder registers nodes by id, connects them at once and turns port declarations
 * into a graph's port tables. Many cases compare the full exception text, so rewording a message
 * in the builder breaks them. Connections name the downstream end first and the upstream end
 * second. The tests also look at the nodes after a refused call, to show that nothing was left
 * half done.
 */
#include "music_dsp/graph/graph_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "graph_test_utilities.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

using Testing::messageOf;

// The id is a placeholder: insertNode replaces it with the id the node is registered under.
std::shared_ptr<ProcessorNode> through(int channels = 2) {
  return Testing::throughNode("unknown", channels);
}

TEST(GraphBuilder, RefusesRepeatedAndMissingIds) {
  GraphBuilder builder;
  auto first = through();
  builder.insertNode("a", first);
  EXPECT_EQ(first->getId(), "a");
  EXPECT_THROW(builder.insertNode("a", through()), std::invalid_argument);
  EXPECT_EQ(messageOf([&] { builder.insertNode("a", through()); }),
            "GraphBuilder::insertNode: Node id `a` already exists. Node ids must be unique.");
  EXPECT_EQ(messageOf([&] {
              builder.emplaceNode("a", std::make_shared<Processors::ThroughProcessor>());
            }),
            "GraphBuilder::emplaceNode: Node id `a` already exists. Node ids must be unique");
  // The refused insertions must not have displaced the node that was there first.
  EXPECT_EQ(builder.build()->getNodes().front(), first);

  // Both ids are missing here and the message names x, so the upstream end is looked up first.
  // Once the upstream is the existing a, the error moves on to y.
  EXPECT_EQ(messageOf([&] {
              builder.withConnection(PortType::Audio, {"y", 0}, {"x", 0});
            }),
            "GraphBuilder::withConnection: upstream node id `x` does not exist.");
  EXPECT_EQ(messageOf([&] {
              builder.withConnection(PortType::Audio, {"y", 0}, {"a", 0});
            }),
            "GraphBuilder::withConnection: downstream node id `y` does not exist.");
  EXPECT_THROW(builder.withConnection(PortType::Midi, {"y", 0}, {"a", 0}), std::out_of_range);
}

TEST(GraphBuilder, LookupListsTheAvailableIds) {
  GraphBuilder named;
  named.insertNode("reverb", through()).insertNode("gain", through());
  // 'rev' is a prefix of 'reverb' and still does not match. The ids are listed in sorted order,
  // although reverb was inserted before gain.
  EXPECT_EQ(messageOf([&] {
              named.withPort(PortDirection::Input, PortType::Audio, 0, {"rev", 0});
            }),
            "There is no node named 'rev' in the graph. Available nodes: 'gain', 'reverb'");
  GraphBuilder reversed;
  reversed.insertNode("b", through()).insertNode("a", through());
  EXPECT_EQ(messageOf([&] {
              reversed.withPort(PortDirection::Output, PortType::Midi, 0, {"x", 0});
            }),
            "There is no node named 'x' in the graph. Available nodes: 'a', 'b'");
  EXPECT_EQ(messageOf([] {
              GraphBuilder().withPort(PortDirection::Output, PortType::Midi, 0, {"x", 0});
            }),
            "There is no node named 'x' in the graph. Available nodes: ");
  EXPECT_THROW(reversed.withPort(PortDirection::Input, PortType::Audio, -1, {"a", 0}),
               std::out_of_range);
}

TEST(GraphBuilder, ConnectsAtOnce) {
  GraphBuilder builder;
  // One stereo input and two mono outputs, so that output 1 can be told apart from output 0 and
  // fits the mono input of b.
  auto a = std::make_shared<ProcessorNode>(std::make_shared<Processors::ThroughProcessor>(),
                                           ProcessorNode::PortLayout{2},
                                           ProcessorNode::PortLayout{1, 1});
  auto b = through(1);
  builder.insertNode("a", a).insertNode("b", b);
  builder.withConnection(PortType::Audio, {"b", 0}, {"a", 1});
  ASSERT_EQ(b->getUpstreamAudioConnections().size(), 1u);
  EXPECT_EQ(b->getUpstreamAudioConnections()[0], AudioConnection(a, 1, 0));
  builder.withConnection(PortType::ParameterChange, {"b", 0}, {"a", 0});
  EXPECT_EQ(b->getUpstreamParameterChangeConnections().size(), 1u);
  // The node's own checks pass through.
  EXPECT_THROW(builder.withConnection(PortType::Audio, {"b", 0}, {"a", 0}), std::runtime_error);
  // A type outside the three connects nothing.
  builder.withConnection(static_cast<PortType>(7), {"b", 0}, {"a", 0});
  EXPECT_TRUE(b->getUpstreamMidiConnections().empty());
}

// A loop would keep its nodes alive through their connections and could never
// be pulled, so it is refused before anything is connected; a diamond is not
// a loop.
TEST(GraphBuilder, RefusesConnectionsThatCloseALoop) {
  GraphBuilder builder;
  auto a = through(), b = through(), c = through(), d = through();
  builder.insertNode("a", a).insertNode("b", b).insertNode("c", c).insertNode("d", d);
  // This makes a diamond in which d is reached from a through b by audio alone and through c by
  // MIDI alone.
  builder.withConnection(PortType::Audio, {"b", 0}, {"a", 0});
  builder.withConnection(PortType::Midi, {"c", 0}, {"a", 0});
  builder.withConnection(PortType::Audio, {"d", 0}, {"b", 0});
  builder.withConnection(PortType::Midi, {"d", 0}, {"c", 0});
  // The cases are a node feeding itself, a loop of two nodes, one of three, and one whose new edge
  // is a parameter connection closing over a MIDI one. The search therefore has to follow all port
  // types, not just the type being connected.
  const struct {
    PortType type;
    const char* from;
    const char* to;
  } loops[] = {{PortType::Audio, "a", "a"},
               {PortType::Midi, "b", "a"},
               {PortType::Audio, "d", "a"},
               {PortType::ParameterChange, "d", "c"}};
  for (const auto& loop : loops) {
    SCOPED_TRACE(std::string(loop.from) + " -> " + loop.to);
    // from is the upstream node, so it goes second in the call but first in the message.
    EXPECT_EQ(messageOf([&] { builder.withConnection(loop.type, {loop.to, 0}, {loop.from, 0}); }),
              std::string("GraphBuilder::withConnection: connecting node `") + loop.from +
                  "` to node `" + loop.to +
                  "` would close a loop: a node's output cannot reach its own input.");
  }
  EXPECT_TRUE(a->getUpstreamAudioConnections().empty());
  EXPECT_TRUE(a->getUpstreamMidiConnections().empty());
  EXPECT_TRUE(c->getUpstreamParameterChangeConnections().empty());
  // Everything connected so far is released with the builder.
  std::weak_ptr<ProcessorNode> watched = a;
  a.reset();
  b.reset();
  c.reset();
  d.reset();
  builder = GraphBuilder();
  EXPECT_TRUE(watched.expired());
}

TEST(GraphBuilder, BuildsPortTables) {
  GraphBuilder builder;
  auto a = through(2);
  auto b = through(1);
  auto c = through(2);
  builder.insertNode("a", a).insertNode("b", b).insertNode("c", c);

  EXPECT_EQ(GraphBuilder().build()->getNodes().size(), 0u);
  EXPECT_EQ(GraphBuilder().build()->getNumberOfOutputAudioPorts(), 0);

  // Output 0 is declared twice, index 1 is skipped, and the last call uses a direction outside the
  // enum. The count of 3 comes from the highest index, 2, plus one; the index 9 of the invalid
  // direction adds nothing.
  builder.withPort(PortDirection::Output, PortType::Audio, 0, {"a", 0})
      .withPort(PortDirection::Output, PortType::Audio, 2, {"b", 0})
      .withPort(PortDirection::Output, PortType::Audio, 0, {"c", 0})
      .withPort(static_cast<PortDirection>(5), PortType::Audio, 9, {"c", 0});
  auto outputs = builder.build();
  EXPECT_EQ(outputs->getNumberOfOutputAudioPorts(), 3);
  EXPECT_EQ(&outputs->pullAudioPort(0), &c->pullAudioPort(0));  // the last one wins
  EXPECT_THROW(outputs->pullAudioPort(1), std::out_of_range);   // a hole
  EXPECT_EQ(outputs->getNumberOfChannelsInOutputAudioPort(2), 1);
  EXPECT_EQ(outputs->getNodes().size(), 3u);
  EXPECT_EQ(outputs->getNodes()[1], b);  // ascending ids

  // Unlike an output, an input port may be declared for several nodes, and all of them are kept.
  // The builder remains usable after build.
  builder.withPort(PortDirection::Input, PortType::Audio, 0, {"a", 0})
      .withPort(PortDirection::Input, PortType::Audio, 0, {"c", 0});
  auto inputs = builder.build();
  auto outer = through(2);
  // One connection made on the graph's input 0 has to reach both a and c.
  inputs->addUpstreamAudioConnection({outer, 0, 0});
  EXPECT_EQ(a->getUpstreamAudioConnections().size(), 1u);
  EXPECT_EQ(c->getUpstreamAudioConnections().size(), 1u);

  // b takes one channel where a and c take two. withPort accepts this, and the mismatch is
  // reported only when build compares the nodes behind the port.
  builder.withPort(PortDirection::Input, PortType::Audio, 0, {"b", 0});
  EXPECT_EQ(messageOf([&] { builder.build(); }),
            "GraphBuilderUtilities::assertInputAudioPortsHaveConsistentChannels: inconsistent "
            "number of input audio channels in nodes exposed via graph port index 0.");
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
