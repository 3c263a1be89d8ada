// The record of one upstream connection, owned by its downstream node: the
// upstream node and output port, and the downstream input port it feeds.
// One shape for the three port kinds.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "music_dsp/graph/audio_port.h"
#include "music_dsp/graph/midi_port.h"
#include "music_dsp/graph/parameter_change_port.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class INode;

// The pull of the matching kind on the upstream node.
AudioPort& pullUpstreamPort(INode& node, int port, AudioPort*);
MidiPort& pullUpstreamPort(INode& node, int port, MidiPort*);
ParameterChangePort& pullUpstreamPort(INode& node, int port, ParameterChangePort*);

template <typename Port>
class Connection {
 public:
  Connection(std::shared_ptr<INode> upstream_node_, int upstream_port_index_,
             int downstream_port_index_)
      : upstream_node(std::move(upstream_node_)),
        upstream_port_index(upstream_port_index_),
        downstream_port_index(downstream_port_index_) {}

  // The upstream node's output port, processed for this cycle.
  Port& pull() const {
    return pullUpstreamPort(*upstream_node, upstream_port_index, static_cast<Port*>(nullptr));
  }
  // Audio only: the downstream port has as many channels as the upstream
  // output port.
  bool isCompatible(const AudioPort& downstream_port) const;

  std::shared_ptr<INode> upstream_node;
  int upstream_port_index = 0;
  int downstream_port_index = 0;
};

template <>
bool Connection<AudioPort>::isCompatible(const AudioPort& downstream_port) const;

using AudioConnection = Connection<AudioPort>;
using MidiConnection = Connection<MidiPort>;
using ParameterChangeConnection = Connection<ParameterChangePort>;

// Connections compare as (upstream node by pointer, upstream port,
// downstream port).
template <typename Port>
bool operator==(const Connection<Port>& a, const Connection<Port>& b) {
  return std::make_tuple(a.upstream_node.get(), a.upstream_port_index, a.downstream_port_index) ==
         std::make_tuple(b.upstream_node.get(), b.upstream_port_index, b.downstream_port_index);
}
template <typename Port>
bool operator!=(const Connection<Port>& a, const Connection<Port>& b) {
  return !(a == b);
}
template <typename Port>
bool operator<(const Connection<Port>& a, const Connection<Port>& b) {
  return std::make_tuple(a.upstream_node.get(), a.upstream_port_index, a.downstream_port_index) <
         std::make_tuple(b.upstream_node.get(), b.upstream_port_index, b.downstream_port_index);
}

// One compact JSON line for error messages: downstream_input_port_index,
// upstream_node {address, id, num_output_ports, output_port_audio_channels},
// upstream_output_port_index.
std::string describeAudioConnection(const AudioConnection& connection);

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
