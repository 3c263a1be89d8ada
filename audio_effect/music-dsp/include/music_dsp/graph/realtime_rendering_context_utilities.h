// Prepares a graph for a rendering context: one stream source per input
// port, the graph wrapped in a container that feeds each port from its
// source, and the routing of callbacks and queued events to a port's source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/audio_buffer.h"
#include "music_dsp/core/block.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/core/parameter_changes.h"
#include "music_dsp/core/processing_context.h"
#include "music_dsp/graph/i_node.h"
#include "music_dsp/graph/port_type.h"
#include "music_dsp/processors/stream_source_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

using AudioSourceCallback = std::function<void(Core::AudioBuffer&, const Core::ProcessingContext&)>;
using MidiSourceCallback =
    std::function<void(Core::MidiEventBuffer&, const Core::ProcessingContext&)>;
using ParameterSourceCallback =
    std::function<void(Core::ParameterChanges&, const Core::ProcessingContext&)>;

namespace RealtimeRenderingContextUtilities {

using StreamSourceList = std::vector<std::shared_ptr<Processors::StreamSourceProcessor>>;

// Entry k of each list feeds input port k of that type.
struct StreamSources {
  StreamSourceList audio;
  StreamSourceList midi;
  StreamSourceList parameterChange;
};

// Throws std::runtime_error "RealtimeRenderingContextUtilities: unknown
// PortType!" for a type outside the three.
int getNumberOfInputPorts(const INode& node, PortType type);
// Audio sources get the channel count of their port; event sources none.
StreamSourceList createStreamSources(const INode& node, PortType type);
StreamSources createAllStreamSources(const INode& node);
// "audio", "midi", "parameter_change", else "unknown".
std::string portTypeName(PortType type);
// "__" + name + "_stream_source_" + index.
std::string streamSourceNodeId(const std::string& portTypeName, int index);
// Throws std::runtime_error unless the node has exactly one output audio port.
void validateGraph(const INode& node);
// Channels of output audio port 0, no samples.
std::shared_ptr<Core::Block> createOutputBlock(const INode& node);
// The node as "processor_graph" with each source connected to its input
// port; the container's output audio port 0 is the node's.
std::shared_ptr<INode> wrapGraphWithStreamSources(std::shared_ptr<INode> node,
                                                  const StreamSources& sources);

// Routing to the source of a port index; false when the index has none. An
// audio callback that writes every sample of the buffer it is given says so
// with writesEverySample: the source then does not silence the buffer first.
bool setAudioSourceCallback(const StreamSources& sources, int index, AudioSourceCallback callback,
                            bool writesEverySample = false);
bool setMidiSourceCallback(const StreamSources& sources, int index, MidiSourceCallback callback);
bool setParameterSourceCallback(const StreamSources& sources, int index,
                                ParameterSourceCallback callback);
bool queueMidiEvent(const StreamSources& sources, int index, std::uint8_t type,
                    std::uint8_t channel, std::uint8_t data1, std::uint8_t data2);
bool queueTimedMidiEvent(const StreamSources& sources, int index, double gridBeats,
                         std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                         std::uint8_t data2, double toleranceBeats);
bool queueMidiEventAt(const StreamSources& sources, int index, double beatPosition,
                      std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                      std::uint8_t data2);
bool queueParameterChange(const StreamSources& sources, int index, std::int32_t parameterIndex,
                          float value);
bool queueTimedParameterChange(const StreamSources& sources, int index, double gridBeats,
                               std::int32_t parameterIndex, float value, double toleranceBeats);
bool queueParameterChangeAt(const StreamSources& sources, int index, double beatPosition,
                            std::int32_t parameterIndex, float value);

}  // namespace RealtimeRenderingContextUtilities
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
