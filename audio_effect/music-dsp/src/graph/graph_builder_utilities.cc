/*
 * Checks and converts the port maps gathered by GraphBuilder. The maps are sparse and keyed by
 * exposed index, while the tables made from them are dense and indexed directly, so gaps become
 * empty entries.
 */
#include "music_dsp/graph/graph_builder_utilities.h"

#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace GraphBuilderUtilities {
namespace {

// The maps are ordered, so the first key is the smallest.
template <typename Map>
void requireNonNegativeIndices(const Map& ports) {
  // Looking at one key covers the whole map. A negative index would otherwise become a huge offset
  // after the cast to size_t.
  if (!ports.empty() && ports.begin()->first < 0) {
    throw std::out_of_range("GraphBuilderUtilities: exposed port index " +
                            std::to_string(ports.begin()->first) + " is negative");
  }
}

}  // namespace

void assertInputAudioPortsHaveConsistentChannels(const InputPortMap& inputAudioPorts) {
  for (const auto& [index, ports] : inputAudioPorts) {
    bool consistent = true;
    int first = 0;
    // Each target is compared with the first: counts of 2, 2 and 1 set first to 2 and fail on the
    // third. One target alone is consistent.
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const int channels = ports[i].first->getNumberOfChannelsInInputAudioPort(ports[i].second);
      if (i == 0) {
        first = channels;
      } else if (channels != first) {
        consistent = false;
      }
    }
    if (!consistent) {
      throw std::runtime_error(
          "GraphBuilderUtilities::assertInputAudioPortsHaveConsistentChannels: inconsistent "
          "number of input audio channels in nodes exposed via graph port index " +
          std::to_string(index) + ".");
    }
  }
}

std::shared_ptr<INode> getNodeById(const NodeMap& nodes, const std::string& id) {
  const auto found = nodes.find(id);
  if (found != nodes.end()) return found->second;
  std::string available;
  for (const auto& entry : nodes) available += "'" + entry.first + "', ";
  // Drops the final comma and space, so nodes a and b read 'a', 'b'. The empty test keeps size() -
  // 2 from wrapping around.
  if (!available.empty()) available.resize(available.size() - 2);
  throw std::out_of_range("There is no node named '" + id + "' in the graph. " +
                          "Available nodes: " + available);
}

GraphContainerNode::InputPortTable inputPortMapToTable(const InputPortMap& ports) {
  if (ports.empty()) return {};
  requireNonNegativeIndices(ports);
  // Sized by the largest index plus one: ports at 0 and 3 give four entries, with empty lists at 1
  // and 2. The early return above matters, as rbegin of an empty map cannot be dereferenced.
  GraphContainerNode::InputPortTable table(static_cast<std::size_t>(ports.rbegin()->first) + 1);
  for (const auto& [index, pairs] : ports) {
    auto& entry = table[static_cast<std::size_t>(index)];
    entry.insert(entry.end(), pairs.begin(), pairs.end());
  }
  return table;
}

GraphContainerNode::OutputPortTable outputPortMapToTable(const OutputPortMap& ports) {
  if (ports.empty()) return {};
  requireNonNegativeIndices(ports);
  // Gaps hold a null node, which the container treats as an undefined port and refuses to use.
  GraphContainerNode::OutputPortTable table(static_cast<std::size_t>(ports.rbegin()->first) + 1,
                                            GraphContainerNode::InternalPort{nullptr, 0});
  for (const auto& [index, pair] : ports) table[static_cast<std::size_t>(index)] = pair;
  return table;
}

}  // namespace GraphBuilderUtilities
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
