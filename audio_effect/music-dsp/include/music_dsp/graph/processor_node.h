// The graph node around one processor: it owns the processor's input and
// output blocks, exposes their channels as audio ports and their event
// buffers as one MIDI and one parameter-change port each, aligns its upstream
// connections for latency, and runs the processor once per cycle when an
// output port is pulled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/block.h"
#include "music_dsp/core/copyable_atomic.h"
#include "music_dsp/graph/audio_port.h"
#include "music_dsp/graph/audio_port_delay.h"
#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/midi_delay_line.h"
#include "music_dsp/graph/midi_port.h"
#include "music_dsp/graph/node_base.h"
#include "music_dsp/graph/parameter_change_delay_line.h"
#include "music_dsp/graph/parameter_change_port.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class ProcessorNode : public NodeBase {
 public:
  // One channel count per audio port; ports take the block's channels in
  // order.
  using PortLayout = std::vector<int>;

  // One input port of all the processor's input channels (none when it has
  // none), and the same for the output.
  explicit ProcessorNode(std::shared_ptr<Processors::IProcessor> processor);
  // Throws std::invalid_argument when a layout needs more channels than the
  // processor's block has, or holds a negative count.
  ProcessorNode(std::shared_ptr<Processors::IProcessor> processor, const PortLayout& inputLayout,
                const PortLayout& outputLayout);

  // Throw std::runtime_error, leaving the node unchanged, for a missing
  // port, an incompatible or a repeated connection.
  void addUpstreamAudioConnection(AudioConnection connection) override;
  void addUpstreamMidiConnection(MidiConnection connection) override;
  void addUpstreamParameterChangeConnection(ParameterChangeConnection connection) override;

  // Sizes both blocks to the maximum block length, sets every connection's
  // delay from the current upstream latencies, clears the delays, then
  // prepares the processor.
  void prepare(const Processors::PreparationSettings& settings) override;
  void reset() override;
  void setIsProcessing(bool isProcessing) override { is_processing_.store(isProcessing); }
  bool isProcessing() const override { return is_processing_.load(); }
  void setHostTransport(std::shared_ptr<HostTransport> transport) override;

  // Throw std::runtime_error for a port that does not exist; a pull that
  // reaches this node again while it pulls its upstream (a cycle in the
  // graph) throws std::runtime_error naming the node.
  AudioPort& pullAudioPort(int index) override;
  MidiPort& pullMidiPort(int index) override;
  ParameterChangePort& pullParameterChangePort(int index) override;
  void resetProcessedFlag() override { has_processed_ = false; }

  // Every port's latency: the largest upstream latency plus the processor's.
  // Throw std::runtime_error for a cycle in the graph.
  int getLatencyOfOutputAudioPort(int index) override;
  int getLatencyOfOutputMidiPort(int index) override;
  int getLatencyOfOutputParameterChangePort(int index) override;

  int getNumberOfInputAudioPorts() const override;
  int getNumberOfInputMidiPorts() const override { return 1; }
  int getNumberOfInputParameterChangePorts() const override { return 1; }
  int getNumberOfOutputAudioPorts() const override;
  int getNumberOfOutputMidiPorts() const override { return 1; }
  int getNumberOfOutputParameterChangePorts() const override { return 1; }
  // Throw std::out_of_range for a port that does not exist.
  int getNumberOfChannelsInInputAudioPort(int index) const override;
  int getNumberOfChannelsInOutputAudioPort(int index) const override;
  std::int32_t getParameterIndexLimit() const override;

  // {"node_id", "node_type", "ports", "processor_name", "processor_state",
  // "version"} as compact text.
  std::vector<std::uint8_t> getState() override;
  // Reading a description needs the processor factory, which this build
  // does not have yet: throws std::runtime_error.
  void setState(std::vector<std::uint8_t> state) override;

  // {"input_audio_channels": [...], "output_audio_channels": [...]}.
  std::string getPortLayoutDescription() const;
  const std::shared_ptr<Processors::IProcessor>& getProcessor() const { return processor_; }

 private:
  void initialise(const PortLayout& inputLayout, const PortLayout& outputLayout);
  int getMaximumUpstreamLatency();
  int getLatency();
  void updateDelayLengths();
  void processCycle();
  void pullUpstream();
  // Silences what earlier blocks left in the input audio past sample n.
  void silenceInputFrom(int n);
  void checkBlockLength() const;
  void requirePort(const char* operation, int index, int count) const;

  bool has_processed_ = false;
  copyable_atomic<bool> is_processing_{true};
  std::shared_ptr<Processors::IProcessor> processor_;
  std::shared_ptr<HostTransport> host_transport_;
  std::shared_ptr<Core::Block> input_block_;
  std::shared_ptr<Core::Block> output_block_;
  std::vector<AudioPort> input_audio_ports_;
  std::vector<AudioPort> output_audio_ports_;
  std::vector<MidiPort> input_midi_ports_;
  std::vector<MidiPort> output_midi_ports_;
  std::vector<ParameterChangePort> input_parameter_change_ports_;
  std::vector<ParameterChangePort> output_parameter_change_ports_;
  std::vector<AudioPortDelay> audio_delays_;
  std::vector<MidiDelayLine> midi_delay_lines_;
  std::vector<ParameterChangeDelayLine> parameter_change_delay_lines_;
  Processors::ThroughProcessor through_processor_;
  // Set while the node pulls its upstream or adds up its latency, so that a
  // cycle in the graph is reported instead of recursing without end.
  bool is_pulling_upstream_ = false;
  bool is_computing_latency_ = false;
  // Past this many samples every input channel is silent.
  int input_samples_written_ = 0;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
