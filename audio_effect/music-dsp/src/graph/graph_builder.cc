/*
 * Collects nodes, connections and exposed ports, then turns them into a GraphContainerNode. Nodes
 * must be inserted before a connection or port names them, because both look the id up and throw
 * when it is missing. Connections are made on the nodes at once, while exposed ports are held in
 * maps until build converts them to tables. The feeds map mirrors the connections by id, so that
 * loops can be refused before a node is changed.
 */
#include "music_dsp/graph/graph_builder.h"

#include <set>
#include <stdexcept>
#include <vector>

#include "music_dsp/graph/processor_node.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

// Looks the type up without inserting it, as the maps are const in build. A type with no exposed
// ports yields an empty map, which later becomes an empty table.
template <typename Map>
Map mapOf(const std::map<PortType, Map>& ports, PortType type) {
  const auto found = ports.find(type);
  return found == ports.end() ? Map{} : found->second;
}

}  // namespace

GraphBuilder& GraphBuilder::insertNode(const std::string& id, std::shared_ptr<INode> node) {
  if (nodes.count(id) != 0) {
    throw std::invalid_argument("GraphBuilder::insertNode: Node id `" + id +
                                "` already exists. Node ids must be unique.");
  }
  // Both checks come before setId, so a refused node keeps the id it had.
  if (!node) throw std::invalid_argument("GraphBuilder::insertNode: node `" + id + "` is null");
  // The node carries the same id as its key; a container's saved state refers to nodes by that id.
  node->setId(id);
  nodes.emplace(id, std::move(node));
  return *this;
}

GraphBuilder& GraphBuilder::emplaceNode(const std::string& id,
                                        std::shared_ptr<Processors::IProcessor> processor) {
  // Tested ahead of insertNode, so no ProcessorNode is made for a taken id and the message names
  // this method.
  if (nodes.count(id) != 0) {
    throw std::invalid_argument("GraphBuilder::emplaceNode: Node id `" + id +
                                "` already exists. Node ids must be unique");
  }
  return insertNode(id, std::make_shared<ProcessorNode>(std::move(processor)));
}

GraphBuilder& GraphBuilder::withConnection(PortType type, const NodePort& downstream,
                                           const NodePort& upstream) {
  const auto up = nodes.find(upstream.first);
  if (up == nodes.end()) {
    throw std::out_of_range("GraphBuilder::withConnection: upstream node id `" + upstream.first +
                            "` does not exist.");
  }
  const auto down = nodes.find(downstream.first);
  if (down == nodes.end()) {
    throw std::out_of_range("GraphBuilder::withConnection: downstream node id `" +
                            downstream.first + "` does not exist.");
  }
  // The new edge closes a loop exactly when downstream already leads to upstream. With a feeding b
  // and b feeding c, connecting c to a asks reaches(a, c), which finds b and then c, and throws.
  // The same-id case is tested apart because reaches compares only the nodes fed by its start, not
  // the start itself.
  if (upstream.first == downstream.first || reaches(downstream.first, upstream.first)) {
    throw std::invalid_argument("GraphBuilder::withConnection: connecting node `" +
                                upstream.first + "` to node `" + downstream.first +
                                "` would close a loop: a node's output cannot reach its own "
                                "input.");
  }
  switch (type) {
    case PortType::Audio:
      down->second->addUpstreamAudioConnection({up->second, upstream.second, downstream.second});
      break;
    case PortType::Midi:
      down->second->addUpstreamMidiConnection({up->second, upstream.second, downstream.second});
      break;
    case PortType::ParameterChange:
      down->second->addUpstreamParameterChangeConnection(
          {up->second, upstream.second, downstream.second});
      break;
    default:
      return *this;
  }
  // Recorded once the node has taken the connection, so an add that throws leaves no edge behind.
  // Port types are not told apart: a loop made of one audio and one MIDI connection is refused
  // too.
  feeds[upstream.first].insert(downstream.first);
  return *this;
}

// Depth-first search along feeds with an explicit stack. The stack holds pointers to strings owned
// by feeds or by the caller, which stay valid because nothing is modified during the search.
bool GraphBuilder::reaches(const std::string& from, const std::string& to) const {
  std::vector<const std::string*> pending{&from};
  std::set<std::string> seen{from};
  while (!pending.empty()) {
    // Refers to the string itself, not to the stack slot, so it survives the pop below.
    const std::string& id = *pending.back();
    pending.pop_back();
    const auto next = feeds.find(id);
    if (next == feeds.end()) continue;
    for (const auto& downstream : next->second) {
      if (downstream == to) return true;
      // A node fed along two paths is visited once.
      if (seen.insert(downstream).second) pending.push_back(&downstream);
    }
  }
  return false;
}

GraphBuilder& GraphBuilder::withPort(PortDirection direction, PortType type,
                                     std::int32_t exposedIndex, const NodePort& internal) {
  auto node = GraphBuilderUtilities::getNodeById(nodes, internal.first);
  // The tables are sized from the largest index and indexed by it.
  if (exposedIndex < 0) {
    throw std::out_of_range("GraphBuilder::withPort: exposed port index " +
                            std::to_string(exposedIndex) + " is negative");
  }
  if (direction == PortDirection::Input) {
    // Inputs accumulate: one exposed input may fan out to several internal ports. An exposed
    // output has a single source, so a repeated index below replaces the earlier one.
    inputPorts[type][exposedIndex].emplace_back(std::move(node), internal.second);
  } else if (direction == PortDirection::Output) {
    outputPorts[type][exposedIndex] = {std::move(node), internal.second};
  }
  return *this;
}

std::shared_ptr<GraphContainerNode> GraphBuilder::build() const {
  using namespace GraphBuilderUtilities;
  // Runs before the tables are made, because the container answers channel queries for an input
  // from its first target alone.
  assertInputAudioPortsHaveConsistentChannels(mapOf(inputPorts, PortType::Audio));
  auto outputParameterChange = outputPortMapToTable(mapOf(outputPorts, PortType::ParameterChange));
  auto outputMidi = outputPortMapToTable(mapOf(outputPorts, PortType::Midi));
  auto outputAudio = outputPortMapToTable(mapOf(outputPorts, PortType::Audio));
  auto inputParameterChange = inputPortMapToTable(mapOf(inputPorts, PortType::ParameterChange));
  auto inputMidi = inputPortMapToTable(mapOf(inputPorts, PortType::Midi));
  auto inputAudio = inputPortMapToTable(mapOf(inputPorts, PortType::Audio));
  std::vector<std::shared_ptr<INode>> list;
  list.reserve(nodes.size());
  // The pointers are shared, not cloned: containers built twice from one builder hold the same
  // node objects.
  for (const auto& entry : nodes) list.push_back(entry.second);
  return std::make_shared<GraphContainerNode>(
      std::move(list), std::move(inputAudio), std::move(inputMidi), std::move(inputParameterChange),
      std::move(outputAudio), std::move(outputMidi), std::move(outputParameterChange));
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
