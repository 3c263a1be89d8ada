// The interface of every node of the processing graph: numbered audio, MIDI
// and parameter-change ports, upstream connections, and output ports that
// are pulled, processing the node at most once per cycle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/graph/audio_port.h"
#include "music_dsp/graph/connection.h"
#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/midi_port.h"
#include "music_dsp/graph/parameter_change_port.h"
#include "music_dsp/processors/preparation_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class INode {
 public:
  virtual ~INode() = default;

  virtual const std::string& getId() const = 0;
  virtual void setId(std::string id) = 0;

  // Each connects an upstream output port to one of this node's input ports
  // or throws, leaving the node unchanged.
  virtual void addUpstreamAudioConnection(AudioConnection connection) = 0;
  virtual void addUpstreamMidiConnection(MidiConnection connection) = 0;
  virtual void addUpstreamParameterChangeConnection(ParameterChangeConnection connection) = 0;
  // In the order added.
  virtual const std::vector<AudioConnection>& getUpstreamAudioConnections() const = 0;
  virtual const std::vector<MidiConnection>& getUpstreamMidiConnections() const = 0;
  virtual const std::vector<ParameterChangeConnection>& getUpstreamParameterChangeConnections()
      const = 0;

  virtual void prepare(const Processors::PreparationSettings& settings) = 0;
  virtual void reset() = 0;
  // Any thread.
  virtual void setIsProcessing(bool isProcessing) = 0;
  virtual bool isProcessing() const = 0;
  virtual void setHostTransport(std::shared_ptr<HostTransport> transport) = 0;

  // Process the node if it has not processed in this cycle, then answer the
  // output port; the reference stays valid until the node processes again.
  virtual AudioPort& pullAudioPort(int index) = 0;
  virtual MidiPort& pullMidiPort(int index) = 0;
  virtual ParameterChangePort& pullParameterChangePort(int index) = 0;
  // Called on every node before each cycle.
  virtual void resetProcessedFlag() = 0;

  virtual int getLatencyOfOutputAudioPort(int index) = 0;
  virtual int getLatencyOfOutputMidiPort(int index) = 0;
  virtual int getLatencyOfOutputParameterChangePort(int index) = 0;

  virtual int getNumberOfInputAudioPorts() const = 0;
  virtual int getNumberOfInputMidiPorts() const = 0;
  virtual int getNumberOfInputParameterChangePorts() const = 0;
  virtual int getNumberOfOutputAudioPorts() const = 0;
  virtual int getNumberOfOutputMidiPorts() const = 0;
  virtual int getNumberOfOutputParameterChangePorts() const = 0;
  virtual int getNumberOfChannelsInInputAudioPort(int index) const = 0;
  virtual int getNumberOfChannelsInOutputAudioPort(int index) const = 0;
  // One past the largest parameter index whose changes any processor of the
  // node reads or writes (IProcessor::getParameterIndexLimit): what
  // PreparationSettings::parameter_index_limit is set to for a whole graph.
  virtual std::int32_t getParameterIndexLimit() const = 0;

  // The node's description as JSON text.
  virtual std::vector<std::uint8_t> getState() = 0;
  // Rebuilds the node from a description; throws when it cannot.
  virtual void setState(std::vector<std::uint8_t> state) = 0;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
