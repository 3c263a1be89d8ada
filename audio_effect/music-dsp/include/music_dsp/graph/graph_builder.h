// Assembles a graph container step by step: nodes under unique ids,
// connections made on the live nodes as they are declared, and internal
// ports exposed as the container's ports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "music_dsp/graph/graph_builder_utilities.h"
#include "music_dsp/graph/graph_container_node.h"
#include "music_dsp/graph/port_type.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class GraphBuilder {
 public:
  // A node id and one of its port indices.
  using NodePort = std::pair<std::string, std::int32_t>;

  // Sets the node's id and keeps it; throws std::invalid_argument for an id
  // already inserted.
  GraphBuilder& insertNode(const std::string& id, std::shared_ptr<INode> node);
  // Wraps the processor in a processor node and inserts it under the id.
  GraphBuilder& emplaceNode(const std::string& id,
                            std::shared_ptr<Processors::IProcessor> processor);
  // Connects the upstream output port to the downstream input port at once.
  // A missing id throws std::out_of_range (the upstream one first); a
  // connection that would feed a node's output back into its own input,
  // directly or through others, throws std::invalid_argument and connects
  // nothing; the downstream node's own checks pass through.
  GraphBuilder& withConnection(PortType type, const NodePort& downstream, const NodePort& upstream);
  // Exposes an internal port: inputs accumulate per index, the last output
  // for an index wins. A missing node, or a negative exposed index, throws
  // std::out_of_range.
  GraphBuilder& withPort(PortDirection direction, PortType type, std::int32_t exposedIndex,
                         const NodePort& internal);
  // Checks the exposed audio inputs and makes the container; the builder is
  // left as it was.
  std::shared_ptr<GraphContainerNode> build() const;

 private:
  std::map<PortType, GraphBuilderUtilities::InputPortMap> inputPorts;
  std::map<PortType, GraphBuilderUtilities::OutputPortMap> outputPorts;
  GraphBuilderUtilities::NodeMap nodes;
  // For each node id, the ids its outputs are connected to. Connections own
  // their upstream nodes, so a loop would keep its nodes alive for ever (and
  // could never be pulled); this is how one is seen before it is made.
  std::map<std::string, std::set<std::string>> feeds;

  bool reaches(const std::string& from, const std::string& to) const;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
