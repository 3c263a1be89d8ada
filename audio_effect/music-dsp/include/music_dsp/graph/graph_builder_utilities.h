// What the graph builder checks and converts: the channel counts behind an
// exposed input audio port, node lookup by id, and the builder's port maps
// turned into a container's port tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/graph/graph_container_node.h"
#include "music_dsp/graph/i_node.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace GraphBuilderUtilities {

using InputPortMap = std::map<std::int32_t, std::vector<GraphContainerNode::InternalPort>>;
using OutputPortMap = std::map<std::int32_t, GraphContainerNode::InternalPort>;
using NodeMap = std::map<std::string, std::shared_ptr<INode>>;

// Every internal port of one exposed index must have as many channels as
// the first; throws std::runtime_error naming the lowest index that does not.
void assertInputAudioPortsHaveConsistentChannels(const InputPortMap& inputAudioPorts);

// Throws std::out_of_range listing the available ids when there is none.
std::shared_ptr<INode> getNodeById(const NodeMap& nodes, const std::string& id);

// Tables of (largest index + 1) entries; undefined indices are holes.
GraphContainerNode::InputPortTable inputPortMapToTable(const InputPortMap& ports);
GraphContainerNode::OutputPortTable outputPortMapToTable(const OutputPortMap& ports);

}  // namespace GraphBuilderUtilities
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
