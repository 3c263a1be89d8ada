/*
 * Supplies the type-specific parts of connections between nodes: pulling a port of the right kind
 * from an upstream node, checking that audio channel counts agree, and describing an audio
 * connection as JSON text.
 */
#include "music_dsp/graph/connection.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "music_dsp/graph/i_node.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

// The unnamed pointer is a tag that is never read. Its type selects the overload, so template code
// can pull from a node knowing just its port type.
AudioPort& pullUpstreamPort(INode& node, int port, AudioPort*) { return node.pullAudioPort(port); }

MidiPort& pullUpstreamPort(INode& node, int port, MidiPort*) { return node.pullMidiPort(port); }

ParameterChangePort& pullUpstreamPort(INode& node, int port, ParameterChangePort*) {
  return node.pullParameterChangePort(port);
}

template <>
bool Connection<AudioPort>::isCompatible(const AudioPort& downstream_port) const {
  return downstream_port.getNumChannels() ==
         upstream_node->getNumberOfChannelsInOutputAudioPort(upstream_port_index);
}

// Needs a non-null upstream_node. The result is a snapshot, with one channel count per output port
// of that node, in port order.
std::string describeAudioConnection(const AudioConnection& connection) {
  const INode& upstream = *connection.upstream_node;
  std::ostringstream address;
  address << static_cast<const void*>(&upstream);
  nlohmann::json channels = nlohmann::json::array();
  for (int i = 0; i < upstream.getNumberOfOutputAudioPorts(); ++i) {
    channels.push_back(upstream.getNumberOfChannelsInOutputAudioPort(i));
  }
  const nlohmann::json description = {
      {"upstream_node",
       {{"address", address.str()},
        {"id", upstream.getId()},
        {"num_output_ports", upstream.getNumberOfOutputAudioPorts()},
        {"output_port_audio_channels", channels}}},
      {"upstream_output_port_index", connection.upstream_port_index},
      {"downstream_input_port_index", connection.downstream_port_index}};
  return description.dump();
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
