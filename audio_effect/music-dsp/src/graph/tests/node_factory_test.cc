/*
 * Tests reading nodes and graphs from JSON descriptions and writing them back as state. Small
 * helpers assemble the JSON, a test changes a fresh copy where it needs to, and build turns it
 * into text and hands it to the factory, so the text parser is exercised as well. The resulting
 * node is then checked through its ports, its getState bytes or its rendered sound. The
 * NodeSetState cases feed the same descriptions to nodes that already exist, where it matters what
 * survives a refusal.
 */
#include "music_dsp/graph/node_factory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "graph_test_utilities.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/graph/graph_container_node.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/graph/realtime_rendering_context.h"
#include "music_dsp/processors/gain_processor.h"
#include "music_dsp/processors/mixer_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

using nlohmann::json;
using Testing::messageOf;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
// No search paths are given; this serves the descriptions that name no files.
std::shared_ptr<File::IResourceLoader> loader() { return File::createSharedLocalFileLoader({}); }

// Each number in inputs and outputs is the channel count of one audio port, so {2} means a single
// port two channels wide. The state is handed on for the processor named beside it.
json processorNode(const std::string& id, const std::string& name, json state,
                   std::vector<int> inputs, std::vector<int> outputs) {
  return {{"version", "12.2.2"},
          {"node_id", id},
          {"node_type", "processor_node"},
          {"processor_name", name},
          {"processor_state", std::move(state)},
          {"ports", {{"input_audio_channels", inputs}, {"output_audio_channels", outputs}}}};
}

json gainState(double db) { return {{"parameters", {{"Gain dB", db}}}, {"version", "12.2.2"}}; }

json connection(const std::string& type, const std::string& up, int upPort,
                const std::string& down, int downPort) {
  return {{"port_type", type},
          {"upstream_node_id", up},
          {"upstream_port_index", upPort},
          {"downstream_node_id", down},
          {"downstream_port_index", downPort}};
}

// The index is taken as JSON rather than int so that a test can pass a fraction such as 1.7.
json port(const std::string& direction, const std::string& type, json index,
          const std::string& node, int nodePort) {
  return {{"port_direction", direction},
          {"port_type", type},
          {"port_index", std::move(index)},
          {"internal_node_id", node},
          {"internal_node_port_index", nodePort}};
}

// stream input -> Gain -6 dB -> Mixer 2 -> 1.
json gainMixerGraph() {
  // The array order is relied on by the tests that edit this graph: nodes[0] is the gain and
  // nodes[1] the mixer, ports[0] is the input and ports[1] the output. The id gain also appears in
  // the connection and in the input port, so renaming the node means changing all three places.
  return {{"version", "12.2.2"},
          {"node_id", "graph"},
          {"node_type", "graph_container_node"},
          {"nodes",
           {processorNode("gain", "Gain", gainState(-6.0), {2}, {2}),
            processorNode("mixer", "Mixer",
                          {{"num_input_channels", 2}, {"num_output_channels", 1},
                           {"parameters", json::object()}, {"version", "12.2.2"}},
                          {2}, {1})}},
          {"connections", {connection("audio", "gain", 0, "mixer", 0)}},
          {"ports", {port("input", "audio", 0, "gain", 0), port("output", "audio", 0, "mixer", 0)}}};
}

std::shared_ptr<INode> build(const json& description) {
  return buildNodeFromJsonText(bytes(description.dump()), loader());
}

TEST(NodeFactory, ReadsAProcessorNodeAndWritesItsKeysInOrder) {
  auto node = build(processorNode("gain1", "Gain", gainState(-3.0), {2}, {2}));
  // From here on the name processorNode means this node and hides the JSON helper, which therefore
  // has to be called before this line.
  auto processorNode = std::dynamic_pointer_cast<ProcessorNode>(node);
  ASSERT_NE(processorNode, nullptr);
  EXPECT_EQ(node->getId(), "gain1");
  EXPECT_FLOAT_EQ(processorNode->getProcessor()->getParameters()[0].getPlainValue(), -3.0f);
  const auto state = json::parse(text(node->getState()));
  std::vector<std::string> keys;
  for (const auto& item : state.items()) keys.push_back(item.key());
  // The whole list is compared, so an added key fails the test just as a lost one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"node_id", "node_type", "ports", "processor_name",
                                            "processor_state", "version"}));
}

// The container's own id is not taken from the description: graph goes in and unknown comes out,
// while the ids of the inner nodes are kept. Expected is built too, so both sides have been
// through the same reading and writing, and a second trip must give the same bytes.
TEST(NodeFactory, AContainerRoundTripsExceptItsOwnId) {
  const auto first = build(gainMixerGraph())->getState();
  auto expected = gainMixerGraph();
  expected["node_id"] = "unknown";
  EXPECT_EQ(json::parse(text(first)), json::parse(text(build(expected)->getState())));
  const auto second = build(json::parse(text(first)))->getState();
  EXPECT_EQ(first, second);
  EXPECT_EQ(json::parse(text(first))["node_id"], "unknown");
}

TEST(NodeFactory, Versions) {
  // Only the major number counts against a description: 12.99.0 is newer than this build's 12.2.2
  // and is still accepted, whereas 13.0.0 is refused.
  for (const char* version : {"12.99.0", "1.0.0", "12.2.2"}) {
    auto description = processorNode("n", "Through", json::object(), {2}, {2});
    description["version"] = version;
    EXPECT_NO_THROW(build(description)) << version;
  }
  auto newer = processorNode("n", "Through", json::object(), {2}, {2});
  newer["version"] = "13.0.0";
  EXPECT_EQ(messageOf([&] { build(newer); }),
            "NodeFactory::buildNode: state was made with a newer major version (13.0.0) than this "
            "build of Music DSP (12.2.2). Please update Music DSP in order to build a node from "
            "this state.");
  // Text that is no version at all gives a different exception type from a version that is too
  // new.
  newer["version"] = "twelve";
  EXPECT_THROW(build(newer), std::invalid_argument);
}

// Each case makes one edit to a description that is otherwise good. A filled message must match
// exactly and come from an exception outside the JSON library; an empty one accepts any exception
// of that library and nothing else.
TEST(NodeFactory, RefusesMalformedDescriptions) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string message;  // empty: any JSON library error
  };
  // An id that is text but looks like a number, or is a lone minus sign, is refused. Type and
  // direction words are case-sensitive and must be complete. Exposed indices stop at 1023; since
  // the port tables reach up to the highest index, one entry could otherwise ask for a table of
  // two billion slots. Loops are refused as the connection that closes them is added, whether they
  // span one node or two.
  const Case cases[] = {
      {"id as the text 1", [](json& d) { d["nodes"][0]["node_id"] = "1"; }, ""},
      {"id as the text 2.5", [](json& d) { d["nodes"][0]["node_id"] = "2.5"; }, ""},
      {"id as the text -", [](json& d) { d["nodes"][0]["node_id"] = "-"; }, ""},
      {"node_type processor", [](json& d) { d["nodes"][0]["node_type"] = "processor"; },
       "NodeFactory::build: unknown node_type"},
      {"port_type Audio", [](json& d) { d["connections"][0]["port_type"] = "Audio"; },
       "NodeFactory::build: unknown port_type"},
      {"port_direction in", [](json& d) { d["ports"][0]["port_direction"] = "in"; },
       "NodeFactory::build: unknown port_direction"},
      {"missing version", [](json& d) { d["nodes"][1].erase("version"); }, ""},
      {"missing ports", [](json& d) { d["nodes"][0].erase("ports"); }, ""},
      {"missing connections", [](json& d) { d.erase("connections"); }, ""},
      {"missing downstream id", [](json& d) { d["connections"][0].erase("downstream_node_id"); },
       ""},
      {"nodes not an array", [](json& d) { d["nodes"] = json::object(); }, ""},
      {"channels not numbers", [](json& d) { d["nodes"][0]["ports"]["input_audio_channels"] = {"x"}; },
       ""},
      {"processor state rejected",
       [](json& d) { d["nodes"][1]["processor_state"] = json::object(); },
       "ProcessorFactory::build: Invalid state argument detected for processor: \"Mixer\""},
      {"huge exposed index", [](json& d) { d["ports"][1]["port_index"] = 2000000000; },
       "NodeFactory::build: port_index 2000000000 is above 1023"},
      {"a node fed into itself", [](json& d) { d["connections"][0]["downstream_node_id"] = "gain"; },
       "GraphBuilder::withConnection: connecting node `gain` to node `gain` would close a loop: a "
       "node's output cannot reach its own input."},
      {"two nodes fed into each other",
       [](json& d) { d["connections"].push_back(connection("audio", "mixer", 0, "gain", 0)); },
       "GraphBuilder::withConnection: connecting node `mixer` to node `gain` would close a loop: a "
       "node's output cannot reach its own input."},
      {"unregistered processor", [](json& d) { d["nodes"][0]["processor_name"] = "Reverberator"; },
       "ProcessorFactory::build: no processor exists with name `Reverberator`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one edit from leaking into the next.
    auto description = gainMixerGraph();
    c.edit(description);
    try {
      build(description);
      ADD_FAILURE() << "accepted";
    } catch (const nlohmann::json::exception& e) {
      EXPECT_TRUE(c.message.empty()) << e.what();
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // A digit inside an id is fine: node1 is accepted once the connection and the port refer to it
  // by the same name.
  auto good = gainMixerGraph();
  good["nodes"][0]["node_id"] = "node1";
  good["connections"][0]["upstream_node_id"] = "node1";
  good["ports"][0]["internal_node_id"] = "node1";
  EXPECT_NO_THROW(build(good));
  EXPECT_THROW(buildNodeFromJsonText(bytes("{\"version\":"), loader()), nlohmann::json::parse_error);

  // Nesting past the reader's limit is refused like any malformed text.
  std::string deep = processorNode("leaf", "Through", json::object(), {2}, {2}).dump();
  // Wraps the text from the inside out. Each level adds an object and an array, so 300 levels put
  // the leaf more than 600 deep. The parser gives up on depth, before the factory looks at the
  // containers' keys.
  for (int level = 0; level < 300; ++level) {
    deep = R"({"version":"12.2.2","node_type":"graph_container_node","connections":[],"ports":[],"nodes":[)" +
           deep + "]}";
  }
  EXPECT_THROW(buildNodeFromJsonText(bytes(deep), loader()), nlohmann::json::parse_error);
}

// The same index given twice means different things by direction. Two inputs at 0 make one port
// that feeds both nodes; two outputs at 0 leave the later one in place.
TEST(NodeFactory, PortsFanOutKeepTheLastOutputAndTruncateIndices) {
  auto description = gainMixerGraph();
  description["nodes"].push_back(processorNode("other", "Gain", gainState(0.0), {2}, {2}));
  description["ports"] = {port("input", "audio", 0, "gain", 0), port("input", "audio", 0, "other", 0),
                          port("output", "audio", 0, "mixer", 0),
                          port("output", "audio", 0, "other", 0),
                          port("output", "midi", 1.7, "other", 0)};
  auto container = std::dynamic_pointer_cast<GraphContainerNode>(build(description));
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->getNumberOfInputAudioPorts(), 1);
  EXPECT_EQ(container->getNumberOfChannelsInOutputAudioPort(0), 2);  // "other", the last
  // Output MIDI index 0 was not described, so it is a hole that still counts towards the 2.
  EXPECT_EQ(container->getNumberOfOutputMidiPorts(), 2);             // index 1.7 read as 1
  const auto state = json::parse(text(container->getState()));
  int inputs = 0;
  // This counts mappings rather than ports: the single input port is written as two entries, one
  // for each node it feeds, so reading the state back restores the fan-out.
  for (const auto& p : state["ports"]) inputs += p["port_direction"] == "input";
  EXPECT_EQ(inputs, 2);
}

TEST(NodeFactory, FileAndResourceEntryPoints) {
  const std::string good = kivo_test::ScratchFile("graph.json");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(good) << gainMixerGraph().dump();
  EXPECT_NE(buildNodeFromJsonFile(good, loader()), nullptr);
  EXPECT_NE(buildNodeFromJsonFile(good, std::vector<std::string>{}), nullptr);
  const std::string folder = std::filesystem::path(good).parent_path().string();
  // The resource name is relative and is looked up in the folder passed as a search path, so
  // graph.json has to lie directly in it.
  EXPECT_NE(buildNodeFromJsonResource("file://graph.json", std::vector<std::string>{folder}),
            nullptr);
  EXPECT_NE(buildGraphFromJson(bytes(gainMixerGraph().dump()), {}), nullptr);
  const std::string bad = kivo_test::ScratchFile("bad.json");
  std::ofstream(bad) << "{not json at all";
  // The message quotes the contents of the file, not its path. Reading from a file or a resource
  // wraps the parser's error this way, while buildNodeFromJsonText lets the parse_error through.
  EXPECT_EQ(messageOf([&] { buildNodeFromJsonFile(bad, loader()); }),
            "Unable to build node from file. Malformed JSON: {not json at all");
  EXPECT_EQ(messageOf([&] {
              buildNodeFromJsonResource("file://bad.json", std::vector<std::string>{folder});
            }),
            "Unable to build node from file. Malformed JSON: {not json at all");
  EXPECT_THROW(buildNodeFromJsonFile(kivo_test::ScratchFile("missing.json"), loader()),
               std::runtime_error);
  // A null loader is refused as an argument, before the question of whether the file exists.
  EXPECT_THROW(buildNodeFromJsonResource("file://x.json", nullptr), std::invalid_argument);
}

// The node starts with a Through processor and ends up with a Gain: the state replaces the
// processor itself, not just its parameters. Unlike a container, a processor node also takes over
// the id in the state.
TEST(NodeSetState, ProcessorNodeRebuildsItsProcessor) {
  auto node = std::make_shared<ProcessorNode>(std::make_shared<Processors::ThroughProcessor>());
  node->setState(bytes(processorNode("g", "Gain", gainState(-9.0), {2}, {2}).dump()));
  EXPECT_EQ(node->getId(), "g");
  EXPECT_EQ(node->getProcessor()->getName(), "Gain");
  EXPECT_FLOAT_EQ(node->getProcessor()->getParameters()[0].getPlainValue(), -9.0f);
  EXPECT_EQ(messageOf([&] { node->setState(bytes(gainMixerGraph().dump())); }),
            "ProcessorNode: invalid state given to setState");
  auto newer = processorNode("g", "Gain", gainState(0.0), {2}, {2});
  newer["version"] = "13.0.0";
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this text.
  EXPECT_EQ(messageOf([&] { node->setState(bytes(newer.dump())); }).rfind(
                "ProcessorNode::setState: state was made with a newer major version (13.0.0)", 0),
            0u);
  // Ports the processor cannot carry keep the old processor.
  EXPECT_THROW(node->setState(bytes(processorNode("g", "Gain", gainState(0.0), {4}, {2}).dump())),
               std::invalid_argument);
  EXPECT_EQ(node->getProcessor()->getName(), "Gain");
  // The kept and the refused processor are both called Gain, so it is the width that tells them
  // apart: 2 channels for the old one, 4 for the one that was turned down.
  EXPECT_EQ(node->getNumberOfChannelsInInputAudioPort(0), 2);
}

// A state that is too new or of the wrong node type leaves the container exactly as it was, shown
// by comparing whole states. A state that is valid but no longer fits the outer connections is
// different: it takes effect and then throws.
TEST(NodeSetState, ContainerReplacesItsSubGraph) {
  auto container = std::dynamic_pointer_cast<GraphContainerNode>(build(gainMixerGraph()));
  ASSERT_NE(container, nullptr);
  container->setId("outer");
  const auto before = container->getState();

  auto newer = gainMixerGraph();
  newer["version"] = "13.0.0";
  EXPECT_EQ(messageOf([&] { container->setState(bytes(newer.dump())); }).rfind(
                "GraphContainerNode::setState state was made with a newer major version (13.0.0) "
                "than this build of Music DSP (12.2.2).",
                0),
            0u);
  EXPECT_EQ(container->getState(), before);

  const auto processorText = processorNode("p", "Through", json::object(), {2}, {2}).dump();
  const std::string message = messageOf([&] { container->setState(bytes(processorText)); });
  EXPECT_EQ(message.rfind("GraphContainerNode::setState: state is malformed {", 0), 0u) << message;
  EXPECT_EQ(container->getState(), before);

  // A new sub-graph with two exposed inputs, then one without input 1.
  auto twoInputs = gainMixerGraph();
  twoInputs["nodes"].push_back(processorNode("side", "Gain", gainState(0.0), {2}, {2}));
  twoInputs["ports"].push_back(port("input", "audio", 1, "side", 0));
  container->setState(bytes(twoInputs.dump()));
  // The text says graph, but the container keeps the id it was given by setId.
  EXPECT_EQ(container->getId(), "outer");
  EXPECT_EQ(container->getNumberOfInputAudioPorts(), 2);
  // The last number is the container's input, so this connection depends on input 1 being exposed.
  // The container remembers it and makes it again after each change of sub-graph.
  container->addUpstreamAudioConnection({Testing::throughNode("up"), 0, 1});
  try {
    // This graph exposes input 0 alone. The swap happens first and the remembered connection to
    // input 1 fails afterwards, so a caller that catches the exception holds the new sub-graph and
    // not the old one.
    container->setState(bytes(gainMixerGraph().dump()));
    ADD_FAILURE() << "the connection to input 1 was made again";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("addUpstreamAudioConnection"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(container->getNumberOfInputAudioPorts(), 1);  // the new sub-graph stays
}

// What python3's json module makes of a text, loaded and dumped with sorted
// keys, compact separators and UTF-8 kept.
std::string pythonRedump(const std::string& input) {
  const std::string in = kivo_test::ScratchFile("redump_in.json");
  const std::string out = kivo_test::ScratchFile("redump_out.json");
  // Binary mode here and on reading back keeps the bytes as they are, since the caller compares
  // them exactly.
  std::ofstream(in, std::ios::binary) << input;
  const std::string command =
      "python3 -c \"import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
      "open(sys.argv[2],'w',encoding='utf-8').write(json.dumps(d,sort_keys=True,"
      "separators=(',',':'),ensure_ascii=False))\" '" + in + "' '" + out + "'";
  // Returns a text that no state can equal, so a failed command shows up as a mismatch in the
  // caller.
  if (std::system(command.c_str()) != 0) return "(python failed)";
  std::ifstream file(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A text is canonical here if Python's output is byte for byte the same: sorted keys, no spaces,
// numbers written the way Python writes them, and non-ASCII characters as UTF-8 instead of
// escapes. The id is changed in all three places that use it, or the graph would not build.
TEST(NodeFactory, WrittenTextsAreCanonicalJson) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  auto description = gainMixerGraph();
  description["nodes"][0]["node_id"] = "gain é ✓";
  description["connections"][0]["upstream_node_id"] = "gain é ✓";
  description["ports"][0]["internal_node_id"] = "gain é ✓";
  auto node = build(description);
  auto container = std::dynamic_pointer_cast<GraphContainerNode>(node);
  std::vector<std::string> texts = {text(node->getState())};
  // The inner nodes are written out on their own too, and two processors directly, so each layer
  // that produces text is compared.
  for (const auto& inner : container->getNodes()) texts.push_back(text(inner->getState()));
  texts.push_back(text(Processors::MixerProcessor(4, 2).getState()));
  texts.push_back(text(Processors::GainProcessor(-6.0f).getState()));
  for (const auto& t : texts) EXPECT_EQ(pythonRedump(t), t);
}

TEST(NodeFactory, AJsonGraphRendersLikeTheSameGraphBuiltInCode) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const auto speech = kivo_test::Speak("A graph read from text sounds like one built in code.",
                                       "json_graph.wav");
  ASSERT_TRUE(speech.readable);
  auto fromCode = GraphBuilder()
                      .emplaceNode("gain", std::make_shared<Processors::GainProcessor>(-6.0f))
                      .emplaceNode("mixer", std::make_shared<Processors::MixerProcessor>(2, 1))
                      .withConnection(PortType::Audio, {"mixer", 0}, {"gain", 0})
                      .withPort(PortDirection::Input, PortType::Audio, 0, {"gain", 0})
                      .withPort(PortDirection::Output, PortType::Audio, 0, {"mixer", 0})
                      .build();
  const std::vector<float>& input = speech.samples;
  // Runs a graph through its own rendering context, so both graphs start from position 0 with no
  // state in common. The result is rounded up to whole blocks: 1000 input samples give two blocks,
  // or 1024 output samples.
  auto render = [&](std::shared_ptr<INode> graph) {
    RealtimeRenderingContext context(std::move(graph));
    context.setAudioSourceCallback(0, [&input](Core::AudioBuffer& audio,
                                               const Core::ProcessingContext& ctx) {
      for (int i = 0; i < ctx.num_samples; ++i) {
        // Reading by the absolute position joins the blocks without gaps. Past the end of the
        // speech the input is zero, which fills up the last block.
        const std::size_t at = static_cast<std::size_t>(ctx.sample_position) + i;
        const float x = at < input.size() ? input[at] : 0.0f;
        audio.getWritePointer(0, 0)[i] = x;
        // The second channel is half as loud, so the mixer is given two different signals to bring
        // down to one.
        audio.getWritePointer(1, 0)[i] = 0.5f * x;
      }
    });
    context.prepare(speech.rate, 512);
    context.play();
    std::vector<float> out;
    while (out.size() < input.size()) {
      const AudioPort& port = context.render(512);
      out.insert(out.end(), port.getChannelPointer(0), port.getChannelPointer(0) + 512);
    }
    return out;
  };
  const auto expected = render(fromCode);
  const auto actual = render(build(gainMixerGraph()));
  // Compared without tolerance: the gain read from text has to give the same float result as the
  // one passed in code.
  EXPECT_EQ(actual, expected);
  float peak = 0.0f;
  for (float x : expected) peak = std::max(peak, std::fabs(x));
  // Two silent outputs would be equal as well, so this makes sure that sound came through.
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
