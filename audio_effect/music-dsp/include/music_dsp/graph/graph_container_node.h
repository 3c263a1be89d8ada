// A node that holds a whole sub-graph: its ports are exposed ports of
// internal nodes, upstream connections made to it are forwarded to the
// internal input ports, and pulls go straight to the internal output ports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "music_dsp/graph/node_base.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class GraphContainerNode : public NodeBase {
 public:
  // An internal node and one of its ports; a hole in an output table has no
  // node and port 0.
  using InternalPort = std::pair<std::shared_ptr<INode>, std::int32_t>;
  // Per exposed input index, every internal input port it feeds; a hole is
  // an empty list.
  using InputPortTable = std::vector<std::vector<InternalPort>>;
  // Per exposed output index, the one internal output port it is.
  using OutputPortTable = std::vector<InternalPort>;

  GraphContainerNode(std::vector<std::shared_ptr<INode>> nodes, InputPortTable inputAudio,
                     InputPortTable inputMidi, InputPortTable inputParameterChange,
                     OutputPortTable outputAudio, OutputPortTable outputMidi,
                     OutputPortTable outputParameterChange);

  // Forward to every internal port of the exposed input, then record the
  // connection. A port index outside the table throws std::out_of_range;
  // the internal nodes' errors pass through, leaving the pairs before the
  // failing one connected and this container's list unchanged.
  void addUpstreamAudioConnection(AudioConnection connection) override;
  void addUpstreamMidiConnection(MidiConnection connection) override;
  void addUpstreamParameterChangeConnection(ParameterChangeConnection connection) override;

  void prepare(const Processors::PreparationSettings& settings) override;
  void reset() override;
  void setIsProcessing(bool isProcessing) override;
  // True when any internal node processes.
  bool isProcessing() const override;
  void setHostTransport(std::shared_ptr<HostTransport> transport) override;

  // The mapped internal node's own port. An index outside the table, or a
  // hole, throws std::out_of_range.
  AudioPort& pullAudioPort(int index) override;
  MidiPort& pullMidiPort(int index) override;
  ParameterChangePort& pullParameterChangePort(int index) override;
  void resetProcessedFlag() override;

  // The mapped internal node's latency; checked like the pulls.
  int getLatencyOfOutputAudioPort(int index) override;
  int getLatencyOfOutputMidiPort(int index) override;
  int getLatencyOfOutputParameterChangePort(int index) override;

  int getNumberOfInputAudioPorts() const override;
  int getNumberOfInputMidiPorts() const override;
  int getNumberOfInputParameterChangePorts() const override;
  int getNumberOfOutputAudioPorts() const override;
  int getNumberOfOutputMidiPorts() const override;
  int getNumberOfOutputParameterChangePorts() const override;
  // The first internal port of the exposed input answers; checked like the
  // pulls.
  int getNumberOfChannelsInInputAudioPort(int index) const override;
  int getNumberOfChannelsInOutputAudioPort(int index) const override;
  // The largest of the internal nodes'.
  std::int32_t getParameterIndexLimit() const override;

  // {"connections", "node_id", "node_type", "nodes", "ports", "version"} as
  // compact text.
  std::vector<std::uint8_t> getState() override;
  // Rebuilding from a description needs the node factory, which this build
  // does not have yet: throws std::runtime_error.
  void setState(std::vector<std::uint8_t> state) override;

  const std::vector<std::shared_ptr<INode>>& getNodes() const { return nodes; }

 private:
  template <typename Connection>
  void forward(const char* operation, const InputPortTable& table,
               std::vector<Connection>& received, Connection connection,
               void (INode::*add)(Connection));
  const InternalPort& requireOutput(const char* operation, const OutputPortTable& table,
                                    int index) const;
  [[noreturn]] void throwOutOfRange(const char* operation, int index, std::size_t ports) const;

  std::vector<std::shared_ptr<INode>> nodes;
  InputPortTable inputAudio;
  InputPortTable inputMidi;
  InputPortTable inputParameterChange;
  OutputPortTable outputAudio;
  OutputPortTable outputMidi;
  OutputPortTable outputParameterChange;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
