#include "music_dsp/graph/realtime_rendering_context_graph.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

namespace Utilities = RealtimeRenderingContextUtilities;

RealtimeRenderingContextGraph::RealtimeRenderingContextGraph(
    std::shared_ptr<INode> graph_, std::shared_ptr<HostTransport> transport_,
    StreamSources sources_, const EnvelopeGeneratorSettings& fadeSettings)
    : sources(std::make_shared<const StreamSources>(std::move(sources_))),
      graph(Utilities::wrapGraphWithStreamSources(std::move(graph_), *sources)),
      fade(fadeSettings),
      transport(std::move(transport_)),
      outputBlock(Utilities::createOutputBlock(*graph)),
      outputPort(outputBlock) {
  graph->setHostTransport(transport);
}

void RealtimeRenderingContextGraph::prepare(double sampleRate, int maximumBlockLength) {
  graph->prepare({sampleRate, maximumBlockLength});
  fade.setSampleRate(sampleRate);
  outputBlock->setNumSamples(maximumBlockLength);
}

void RealtimeRenderingContextGraph::reset() { graph->reset(); }

void RealtimeRenderingContextGraph::setIsProcessing(bool isProcessing) {
  graph->setIsProcessing(isProcessing);
}

AudioPort& RealtimeRenderingContextGraph::render(bool isCurrent) {
  const int n = transport->block_length.load();
  outputBlock->context.num_samples = n;
  graph->resetProcessedFlag();
  const AudioPort& pulled = graph->pullAudioPort(0);
  const int channels = std::min(pulled.getNumChannels(), outputPort.getNumChannels());
  const float gate = isCurrent ? 1.0f : 0.0f;
  // Once the fade holds still (fully in, or fully out) the rest of the
  // block takes its one value, channel by channel.
  int i = 0;
  float steady = 0.0f;
  for (; i < n && !fade.isSteady(gate, &steady); ++i) {
    const float g = fade.setGate(gate);
    for (int c = 0; c < channels; ++c) {
      outputPort.getChannelPointer(c)[i] = pulled.getChannelPointer(c)[i] * g;
    }
  }
  for (int c = 0; c < channels && i < n; ++c) {
    const float* in = pulled.getChannelPointer(c);
    float* out = outputPort.getChannelPointer(c);
    for (int j = i; j < n; ++j) out[j] = in[j] * steady;
  }
  return outputPort;
}

bool RealtimeRenderingContextGraph::isFinished() const {
  return fade.getStage() == DSP::EnvelopeGenerator::kIdle;
}

bool RealtimeRenderingContextGraph::setAudioSourceCallback(int index,
                                                           AudioSourceCallback callback) {
  return Utilities::setAudioSourceCallback(*sources, index, std::move(callback));
}
bool RealtimeRenderingContextGraph::setMidiSourceCallback(int index, MidiSourceCallback callback) {
  return Utilities::setMidiSourceCallback(*sources, index, std::move(callback));
}
bool RealtimeRenderingContextGraph::setParameterSourceCallback(int index,
                                                               ParameterSourceCallback callback) {
  return Utilities::setParameterSourceCallback(*sources, index, std::move(callback));
}
bool RealtimeRenderingContextGraph::queueMidiEvent(int index, std::uint8_t type,
                                                   std::uint8_t channel, std::uint8_t data1,
                                                   std::uint8_t data2) {
  return Utilities::queueMidiEvent(*sources, index, type, channel, data1, data2);
}
bool RealtimeRenderingContextGraph::queueTimedMidiEvent(int index, double gridBeats,
                                                        std::uint8_t type, std::uint8_t channel,
                                                        std::uint8_t data1, std::uint8_t data2,
                                                        double toleranceBeats) {
  return Utilities::queueTimedMidiEvent(*sources, index, gridBeats, type, channel, data1, data2,
                                        toleranceBeats);
}
bool RealtimeRenderingContextGraph::queueMidiEventAt(int index, double beatPosition,
                                                     std::uint8_t type, std::uint8_t channel,
                                                     std::uint8_t data1, std::uint8_t data2) {
  return Utilities::queueMidiEventAt(*sources, index, beatPosition, type, channel, data1, data2);
}
bool RealtimeRenderingContextGraph::queueParameterChange(int index, std::int32_t parameterIndex,
                                                         float value) {
  return Utilities::queueParameterChange(*sources, index, parameterIndex, value);
}
bool RealtimeRenderingContextGraph::queueTimedParameterChange(int index, double gridBeats,
                                                              std::int32_t parameterIndex,
                                                              float value, double toleranceBeats) {
  return Utilities::queueTimedParameterChange(*sources, index, gridBeats, parameterIndex, value,
                                              toleranceBeats);
}
bool RealtimeRenderingContextGraph::queueParameterChangeAt(int index, double beatPosition,
                                                           std::int32_t parameterIndex,
                                                           float value) {
  return Utilities::queueParameterChangeAt(*sources, index, beatPosition, parameterIndex, value);
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
