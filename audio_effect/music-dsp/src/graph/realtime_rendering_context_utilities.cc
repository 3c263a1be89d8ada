/*
 * Builds the stream sources that feed a graph's input ports, wires them to it inside an outer
 * graph, and passes callbacks and queued events on to them. The rule that ties this together is
 * positional: entry k of a source list belongs to input port k of that type. createStreamSources
 * establishes it, wrapGraphWithStreamSources connects by it, and the set and queue functions look
 * sources up by it through sourceAt. The processors are shared between the lists and the outer
 * graph, which is how a call on a list reaches the running graph.
 */
#include "music_dsp/graph/realtime_rendering_context_utilities.h"

#include <stdexcept>

#include "music_dsp/graph/graph_builder.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace RealtimeRenderingContextUtilities {
namespace {

// The source of a port index, or null.
Processors::StreamSourceProcessor* sourceAt(const StreamSourceList& list, int index) {
  // The sign is tested before the cast, since -1 as a size_t would become a huge value. An empty
  // list gives null for any index.
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<std::size_t>(index)].get();
}

}  // namespace

int getNumberOfInputPorts(const INode& node, PortType type) {
  switch (type) {
    case PortType::Audio:
      return node.getNumberOfInputAudioPorts();
    case PortType::Midi:
      return node.getNumberOfInputMidiPorts();
    case PortType::ParameterChange:
      return node.getNumberOfInputParameterChangePorts();
  }
  // Reached only by a value outside the three enumerators, which a cast can produce. portTypeName
  // answers the same case with a string instead of throwing.
  throw std::runtime_error("RealtimeRenderingContextUtilities: unknown PortType!");
}

StreamSourceList createStreamSources(const INode& node, PortType type) {
  StreamSourceList sources;
  const int count = getNumberOfInputPorts(node, type);
  for (int k = 0; k < count; ++k) {
    // Only audio sources carry channels, and their count must match the port they will be
    // connected to.
    const int channels = type == PortType::Audio ? node.getNumberOfChannelsInInputAudioPort(k) : 0;
    sources.push_back(std::make_shared<Processors::StreamSourceProcessor>(channels));
  }
  return sources;
}

StreamSources createAllStreamSources(const INode& node) {
  // The braces fill StreamSources by position, so this order has to follow its fields.
  return {createStreamSources(node, PortType::Audio), createStreamSources(node, PortType::Midi),
          createStreamSources(node, PortType::ParameterChange)};
}

std::string portTypeName(PortType type) {
  switch (type) {
    case PortType::Audio:
      return "audio";
    case PortType::Midi:
      return "midi";
    case PortType::ParameterChange:
      return "parameter_change";
  }
  return "unknown";
}

// Type name and index together keep the ids distinct, which GraphBuilder insists on: the second
// MIDI source becomes "__midi_stream_source_1".
std::string streamSourceNodeId(const std::string& name, int index) {
  return "__" + name + "_stream_source_" + std::to_string(index);
}

void validateGraph(const INode& node) {
  const int outputs = node.getNumberOfOutputAudioPorts();
  if (outputs != 1) {
    throw std::runtime_error("RealtimeRenderingContext: invalid graph provided with " +
                             std::to_string(outputs) +
                             " output audio ports. Graph must have exactly 1 output audio port.");
  }
}

// The audio has the channel count of output port 0 but zero samples, so it must be given a length
// before anything is written to it.
std::shared_ptr<Core::Block> createOutputBlock(const INode& node) {
  // Only its audio is ever used.
  return std::make_shared<Core::Block>(
      Core::AudioBuffer(node.getNumberOfChannelsInOutputAudioPort(0), 0), Core::MidiEventBuffer(0),
      Core::ParameterChanges(0));
}

// The result exposes one audio output and no inputs, because all the inner graph's inputs are
// taken by sources. The lists must have been made for this node, as a surplus entry would be
// connected to a port that does not exist.
std::shared_ptr<INode> wrapGraphWithStreamSources(std::shared_ptr<INode> node,
                                                  const StreamSources& sources) {
  // Validation has to precede the move below, which leaves node null.
  validateGraph(*node);
  GraphBuilder builder;
  builder.insertNode("processor_graph", std::move(node));
  const std::pair<PortType, const StreamSourceList*> lists[] = {
      {PortType::Audio, &sources.audio},
      {PortType::Midi, &sources.midi},
      {PortType::ParameterChange, &sources.parameterChange}};
  for (const auto& entry : lists) {
    const std::string name = portTypeName(entry.first);
    for (std::size_t k = 0; k < entry.second->size(); ++k) {
      const std::string id = streamSourceNodeId(name, static_cast<int>(k));
      builder.emplaceNode(id, (*entry.second)[k]);
      // The downstream end is given first and the upstream end second, so audio source 1 feeds
      // input port 1 of the inner graph from its own output 0.
      builder.withConnection(entry.first, {"processor_graph", static_cast<std::int32_t>(k)},
                             {id, 0});
    }
  }
  builder.withPort(PortDirection::Output, PortType::Audio, 0, {"processor_graph", 0});
  return builder.build();
}

bool setAudioSourceCallback(const StreamSources& sources, int index, AudioSourceCallback callback,
                            bool writesEverySample) {
  auto* source = sourceAt(sources.audio, index);
  if (source == nullptr) return false;
  // Worked out before callback is moved into the lambda, after which testing it would be
  // meaningless. An empty callback writes nothing, so the promise to fill every sample is dropped
  // even if the caller made it.
  const bool fills = writesEverySample && static_cast<bool>(callback);
  source->setCallback(
      [callback = std::move(callback)](Core::Block* block) {
        if (callback) callback(block->audio, block->context);
      },
      fills);
  return true;
}

// An empty callback is accepted and returns true; the stored lambda then leaves the block's MIDI
// untouched.
bool setMidiSourceCallback(const StreamSources& sources, int index, MidiSourceCallback callback) {
  auto* source = sourceAt(sources.midi, index);
  if (source == nullptr) return false;
  source->setCallback([callback = std::move(callback)](Core::Block* block) {
    if (callback) callback(block->midi, block->context);
  });
  return true;
}

bool setParameterSourceCallback(const StreamSources& sources, int index,
                                ParameterSourceCallback callback) {
  auto* source = sourceAt(sources.parameterChange, index);
  if (source == nullptr) return false;
  source->setCallback([callback = std::move(callback)](Core::Block* block) {
    if (callback) callback(block->parameter_changes, block->context);
  });
  return true;
}

// False covers two cases the caller cannot tell apart: no source at this index, or a source that
// did not take the event. The other queue functions report in the same way.
bool queueMidiEvent(const StreamSources& sources, int index, std::uint8_t type,
                    std::uint8_t channel, std::uint8_t data1, std::uint8_t data2) {
  auto* source = sourceAt(sources.midi, index);
  return source != nullptr && source->pushMidiEvent(type, channel, data1, data2);
}

bool queueTimedMidiEvent(const StreamSources& sources, int index, double gridBeats,
                         std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                         std::uint8_t data2, double toleranceBeats) {
  auto* source = sourceAt(sources.midi, index);
  return source != nullptr &&
         source->pushQuantisedMidiEvent(gridBeats, type, channel, data1, data2, toleranceBeats);
}

bool queueMidiEventAt(const StreamSources& sources, int index, double beatPosition,
                      std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                      std::uint8_t data2) {
  auto* source = sourceAt(sources.midi, index);
  return source != nullptr && source->pushMidiEventAtBeat(beatPosition, type, channel, data1, data2);
}

// index picks the source, that is the input port, while parameterIndex is handed on to that source
// unchecked.
bool queueParameterChange(const StreamSources& sources, int index, std::int32_t parameterIndex,
                          float value) {
  auto* source = sourceAt(sources.parameterChange, index);
  return source != nullptr && source->pushParameterChange(parameterIndex, value);
}

bool queueTimedParameterChange(const StreamSources& sources, int index, double gridBeats,
                               std::int32_t parameterIndex, float value, double toleranceBeats) {
  auto* source = sourceAt(sources.parameterChange, index);
  return source != nullptr &&
         source->pushQuantisedParameterChange(gridBeats, parameterIndex, value, toleranceBeats);
}

bool queueParameterChangeAt(const StreamSources& sources, int index, double beatPosition,
                            std::int32_t parameterIndex, float value) {
  auto* source = sourceAt(sources.parameterChange, index);
  return source != nullptr && source->pushParameterChangeAtBeat(beatPosition, parameterIndex, value);
}

}  // namespace RealtimeRenderingContextUtilities
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
