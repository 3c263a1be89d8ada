// What every node kind shares: its id ("unknown" until set) and the lists of
// upstream connections made to it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "music_dsp/graph/i_node.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class NodeBase : public INode {
 public:
  const std::string& getId() const override { return id_; }
  void setId(std::string id) override { id_ = std::move(id); }
  const std::vector<AudioConnection>& getUpstreamAudioConnections() const override {
    return audio_connections_;
  }
  const std::vector<MidiConnection>& getUpstreamMidiConnections() const override {
    return midi_connections_;
  }
  const std::vector<ParameterChangeConnection>& getUpstreamParameterChangeConnections()
      const override {
    return parameter_change_connections_;
  }

 protected:
  std::vector<AudioConnection> audio_connections_;
  std::vector<MidiConnection> midi_connections_;
  std::vector<ParameterChangeConnection> parameter_change_connections_;
  std::string id_ = "unknown";
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
