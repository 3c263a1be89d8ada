/*
 * Makes a sub-graph behave as a single node. Connections arriving at the container are rewritten
 * to point at internal nodes, and pulls on its outputs go straight to the internal node behind
 * them, so audio, MIDI and parameter changes pass through no buffer of the container. Input tables
 * map an exposed index to a list of internal ports, output tables to one port or a hole. The
 * container also records the connections it received, so that setState can replace the whole
 * sub-graph and attach it again to the same upstream nodes.
 */
#include "music_dsp/graph/graph_container_node.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/version.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/node_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

// In the same order as the table arrays in getState, which index it by position. NodeFactory reads
// these exact strings back.
const char* const kPortTypeNames[] = {"audio", "midi", "parameter_change"};

nlohmann::json parseState(const std::vector<std::uint8_t>& bytes) {
  return nlohmann::json::parse(bytes.begin(), bytes.end());
}

// Nodes know just their upstream side, so each connection is found from its downstream end.
// Connections whose upstream node lies outside the container are left out: they entered through
// the container's inputs and belong to the graph around it.
template <typename Connection>
void describeConnections(nlohmann::json& out, const char* type, const INode& node,
                         const std::vector<Connection>& connections,
                         const std::set<const INode*>& internal) {
  for (const auto& c : connections) {
    if (internal.count(c.upstream_node.get()) == 0) continue;
    out.push_back({{"port_type", type},
                   {"upstream_node_id", c.upstream_node->getId()},
                   {"upstream_port_index", c.upstream_port_index},
                   {"downstream_node_id", node.getId()},
                   {"downstream_port_index", c.downstream_port_index}});
  }
}

// The port must have a node, so callers skip holes first.
nlohmann::json portObject(const char* direction, const char* type, std::size_t index,
                          const GraphContainerNode::InternalPort& port) {
  return {{"port_direction", direction},
          {"port_type", type},
          {"port_index", index},
          {"internal_node_id", port.first->getId()},
          {"internal_node_port_index", port.second}};
}

}  // namespace

// The tables are taken as given; exposed indices are checked when a port is used.
GraphContainerNode::GraphContainerNode(std::vector<std::shared_ptr<INode>> nodes_,
                                       InputPortTable inputAudio_, InputPortTable inputMidi_,
                                       InputPortTable inputParameterChange_,
                                       OutputPortTable outputAudio_, OutputPortTable outputMidi_,
                                       OutputPortTable outputParameterChange_)
    : nodes(std::move(nodes_)),
      inputAudio(std::move(inputAudio_)),
      inputMidi(std::move(inputMidi_)),
      inputParameterChange(std::move(inputParameterChange_)),
      outputAudio(std::move(outputAudio_)),
      outputMidi(std::move(outputMidi_)),
      outputParameterChange(std::move(outputParameterChange_)) {}

// Always throws. Callers rely on that, as they index the table right after the call.
void GraphContainerNode::throwOutOfRange(const char* operation, int index,
                                         std::size_t ports) const {
  throw std::out_of_range(std::string("GraphContainerNode::") + operation +
                          ": out of range port index " + std::to_string(index) +
                          " for Graph with " + std::to_string(ports) + " ports. " +
                          "Graph id: " + id_);
}

// Shared gate for pulls, latencies and output channel counts. The tests run in order: sign before
// the cast to size_t, then range, and the entry is read last. The reference points into the table,
// so it lasts until setState replaces that table.
const GraphContainerNode::InternalPort& GraphContainerNode::requireOutput(
    const char* operation, const OutputPortTable& table, int index) const {
  // A hole (an index the builder never defined) has no node to ask.
  if (index < 0 || static_cast<std::size_t>(index) >= table.size() ||
      !table[static_cast<std::size_t>(index)].first) {
    throwOutOfRange(operation, index, table.size());
  }
  return table[static_cast<std::size_t>(index)];
}

// Passes a connection on to each internal port behind the exposed input, keeping the upstream end
// and replacing the downstream index. If input 0 leads to port 1 of a and port 0 of b, a
// connection from output 2 of x to input 0 becomes x:2 to a:1 and x:2 to b:0. The internal nodes
// then pull from x directly. The member pointer selects the add method for the port type.
template <typename Connection>
void GraphContainerNode::forward(const char* operation, const InputPortTable& table,
                                 std::vector<Connection>& received, Connection connection,
                                 void (INode::*add)(Connection)) {
  const int index = connection.downstream_port_index;
  if (index < 0 || static_cast<std::size_t>(index) >= table.size()) {
    throwOutOfRange(operation, index, table.size());
  }
  // A copy, so the loop walks its own list and keeps the target nodes alive. The list may be empty
  // for an index that was never exposed; the connection is then recorded without reaching a node.
  const auto targets = table[static_cast<std::size_t>(index)];
  for (const auto& target : targets) {
    ((*target.first).*
     add)(Connection(connection.upstream_node, connection.upstream_port_index, target.second));
  }
  // Reached once every target has accepted. If one throws, the connection is not recorded, though
  // targets before it keep theirs.
  received.push_back(std::move(connection));
}

void GraphContainerNode::addUpstreamAudioConnection(AudioConnection connection) {
  forward("addUpstreamAudioConnection", inputAudio, audio_connections_, std::move(connection),
          &INode::addUpstreamAudioConnection);
}

void GraphContainerNode::addUpstreamMidiConnection(MidiConnection connection) {
  forward("addUpstreamMidiConnection", inputMidi, midi_connections_, std::move(connection),
          &INode::addUpstreamMidiConnection);
}

void GraphContainerNode::addUpstreamParameterChangeConnection(
    ParameterChangeConnection connection) {
  forward("addUpstreamParameterChangeConnection", inputParameterChange,
          parameter_change_connections_, std::move(connection),
          &INode::addUpstreamParameterChangeConnection);
}

std::int32_t GraphContainerNode::getParameterIndexLimit() const {
  // Starting from 0 means an empty container reports 0.
  std::int32_t limit = 0;
  for (const auto& node : nodes) limit = std::max(limit, node->getParameterIndexLimit());
  return limit;
}

void GraphContainerNode::prepare(const Processors::PreparationSettings& settings) {
  for (auto& node : nodes) node->prepare(settings);
}

void GraphContainerNode::reset() {
  for (auto& node : nodes) node->reset();
}

void GraphContainerNode::setIsProcessing(bool isProcessing) {
  for (auto& node : nodes) node->setIsProcessing(isProcessing);
}

// One processing node is enough for true; an empty container gives false.
bool GraphContainerNode::isProcessing() const {
  for (const auto& node : nodes) {
    if (node->isProcessing()) return true;
  }
  return false;
}

void GraphContainerNode::setHostTransport(std::shared_ptr<HostTransport> transport) {
  // The internal nodes are all handed the same transport object, so they read one shared position.
  for (auto& node : nodes) node->setHostTransport(transport);
}

// Returns the internal node's own port, not a copy. Processing therefore happens when the internal
// node is pulled, and the container has no process step.
AudioPort& GraphContainerNode::pullAudioPort(int index) {
  const auto& port = requireOutput("pullAudioPort", outputAudio, index);
  return port.first->pullAudioPort(port.second);
}

MidiPort& GraphContainerNode::pullMidiPort(int index) {
  const auto& port = requireOutput("pullMidiPort", outputMidi, index);
  return port.first->pullMidiPort(port.second);
}

ParameterChangePort& GraphContainerNode::pullParameterChangePort(int index) {
  const auto& port = requireOutput("pullParameterChangePort", outputParameterChange, index);
  return port.first->pullParameterChangePort(port.second);
}

void GraphContainerNode::resetProcessedFlag() {
  // Handed down to the internal nodes, nested containers included, which pass it on in turn.
  for (auto& node : nodes) node->resetProcessedFlag();
}

int GraphContainerNode::getLatencyOfOutputAudioPort(int index) {
  const auto& port = requireOutput("getLatencyOfOutputAudioPort", outputAudio, index);
  // The internal node's figure is returned unchanged; the container adds no latency.
  return port.first->getLatencyOfOutputAudioPort(port.second);
}

int GraphContainerNode::getLatencyOfOutputMidiPort(int index) {
  const auto& port = requireOutput("getLatencyOfOutputMidiPort", outputMidi, index);
  return port.first->getLatencyOfOutputMidiPort(port.second);
}

int GraphContainerNode::getLatencyOfOutputParameterChangePort(int index) {
  const auto& port =
      requireOutput("getLatencyOfOutputParameterChangePort", outputParameterChange, index);
  return port.first->getLatencyOfOutputParameterChangePort(port.second);
}

int GraphContainerNode::getNumberOfInputAudioPorts() const {
  return static_cast<int>(inputAudio.size());
}
int GraphContainerNode::getNumberOfInputMidiPorts() const {
  return static_cast<int>(inputMidi.size());
}
int GraphContainerNode::getNumberOfInputParameterChangePorts() const {
  return static_cast<int>(inputParameterChange.size());
}
// Holes count as well: with output 3 alone exposed this returns 4, and requireOutput throws for 0,
// 1 and 2.
int GraphContainerNode::getNumberOfOutputAudioPorts() const {
  return static_cast<int>(outputAudio.size());
}
int GraphContainerNode::getNumberOfOutputMidiPorts() const {
  return static_cast<int>(outputMidi.size());
}
int GraphContainerNode::getNumberOfOutputParameterChangePorts() const {
  return static_cast<int>(outputParameterChange.size());
}

// The first target answers for the whole list, which holds because GraphBuilder::build refuses
// targets with differing counts. An index with no targets throws, as there is no node to ask.
int GraphContainerNode::getNumberOfChannelsInInputAudioPort(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= inputAudio.size() ||
      inputAudio[static_cast<std::size_t>(index)].empty()) {
    throwOutOfRange("getNumberOfChannelsInInputAudioPort", index, inputAudio.size());
  }
  const auto& first = inputAudio[static_cast<std::size_t>(index)].front();
  return first.first->getNumberOfChannelsInInputAudioPort(first.second);
}

int GraphContainerNode::getNumberOfChannelsInOutputAudioPort(int index) const {
  const auto& port = requireOutput("getNumberOfChannelsInOutputAudioPort", outputAudio, index);
  return port.first->getNumberOfChannelsInOutputAudioPort(port.second);
}

// Writes the sub-graph as JSON text in the layout NodeFactory reads: nodes, then connections, then
// exposed ports. Each is rebuilt in that order too.
std::vector<std::uint8_t> GraphContainerNode::getState() {
  nlohmann::json described = nlohmann::json::array();
  std::set<const INode*> internal;
  for (const auto& node : nodes) {
    // Every internal node must return JSON text itself, because its state is parsed and embedded
    // as an object. A nested container embeds its own nodes the same way. The pointer set has to
    // be complete before the connection loops, since an upstream node may come later in the list.
    described.push_back(parseState(node->getState()));
    internal.insert(node.get());
  }
  nlohmann::json connections = nlohmann::json::array();
  for (const auto& node : nodes) {
    describeConnections(connections, kPortTypeNames[0], *node, node->getUpstreamAudioConnections(),
                        internal);
  }
  for (const auto& node : nodes) {
    describeConnections(connections, kPortTypeNames[1], *node, node->getUpstreamMidiConnections(),
                        internal);
  }
  for (const auto& node : nodes) {
    describeConnections(connections, kPortTypeNames[2], *node,
                        node->getUpstreamParameterChangeConnections(), internal);
  }
  nlohmann::json ports = nlohmann::json::array();
  const InputPortTable* inputs[] = {&inputAudio, &inputMidi, &inputParameterChange};
  for (int type = 0; type < 3; ++type) {
    const auto& table = *inputs[type];
    for (std::size_t index = 0; index < table.size(); ++index) {
      // An input that fans out gives one object per target, all with the same port_index; withPort
      // appends them to one list again on loading.
      for (const auto& port : table[index]) {
        ports.push_back(portObject("input", kPortTypeNames[type], index, port));
      }
    }
  }
  const OutputPortTable* outputs[] = {&outputAudio, &outputMidi, &outputParameterChange};
  for (int type = 0; type < 3; ++type) {
    const auto& table = *outputs[type];
    for (std::size_t index = 0; index < table.size(); ++index) {
      // Holes are not written. Their place is implied by the indices around them, and they
      // reappear when the table is rebuilt.
      if (table[index].first) {
        ports.push_back(portObject("output", kPortTypeNames[type], index, table[index]));
      }
    }
  }
  const nlohmann::json state = {{"version", Version::getVersionString()},
                                {"node_id", id_},
                                {"node_type", "graph_container_node"},
                                {"nodes", described},
                                {"connections", connections},
                                {"ports", ports}};
  const std::string text = state.dump();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Builds a complete new container from the state first and then takes over its contents. Text that
// fails to parse, migrate or build throws before any member is changed.
void GraphContainerNode::setState(std::vector<std::uint8_t> state) {
  const auto migrated =
      NodeFactory::migrateDescription(parseJson(state), "GraphContainerNode::setState");
  // This loader is given no search paths of its own.
  auto built = NodeFactory::buildNode(migrated, File::createSharedLocalFileLoader({}));
  // A valid description of a processor_node builds without error but is no container, so it is
  // refused here.
  auto container = std::dynamic_pointer_cast<GraphContainerNode>(built);
  if (!container) {
    throw std::runtime_error("GraphContainerNode::setState: state is malformed " +
                             dumpJson(migrated));
  }
  // The old nodes are released here unless something else still holds them. The container's own
  // id_ is not among the moved members and stays the same.
  nodes = std::move(container->nodes);
  inputAudio = std::move(container->inputAudio);
  inputMidi = std::move(container->inputMidi);
  inputParameterChange = std::move(container->inputParameterChange);
  outputAudio = std::move(container->outputAudio);
  outputMidi = std::move(container->outputMidi);
  outputParameterChange = std::move(container->outputParameterChange);
  // The container's own upstream connections are made again against the new
  // sub-graph; one the new ports cannot take throws and leaves the ones
  // before it made.
  const auto audio = std::exchange(audio_connections_, {});
  // Walks a list taken out of the member, because forward appends each accepted connection to
  // audio_connections_ again. Looping over the member itself would grow the vector while it is
  // being read.
  for (const auto& connection : audio) addUpstreamAudioConnection(connection);
  const auto midi = std::exchange(midi_connections_, {});
  for (const auto& connection : midi) addUpstreamMidiConnection(connection);
  const auto parameterChanges = std::exchange(parameter_change_connections_, {});
  for (const auto& connection : parameterChanges) addUpstreamParameterChangeConnection(connection);
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
