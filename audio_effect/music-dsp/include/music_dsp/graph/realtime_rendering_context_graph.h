// Produces one graph's share of a rendering context's output: the graph fed
// by stream sources on its input ports, pulled once per block and scaled
// sample by sample by a fade envelope that rises while the graph is current
// and falls once it is replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "music_dsp/core/block.h"
#include "music_dsp/dsp/envelope_generator.h"
#include "music_dsp/graph/audio_port.h"
#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/i_node.h"
#include "music_dsp/graph/realtime_rendering_context_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

// Where a rendering context writes a block: numChannels channels of a host's
// buffers, planar (channel c from data[c]) or interleaved (channel c from
// data[0] + c), frameStride floats from one frame to the next.
struct OutputChannels {
  float* const* data = nullptr;
  int numChannels = 0;
  bool interleaved = false;
  std::size_t frameStride = 1;

  float* channel(int c) const { return interleaved ? data[0] + c : data[c]; }
};

class RealtimeRenderingContextGraph {
 public:
  // How mixInto writes the scaled samples v: out = v, out = 0 + v (as
  // adding into silence gives: a -0 becomes +0), or out += v.
  enum class Mix { Scale, ScaleOverSilence, ScaleAndAdd };

  using StreamSources = RealtimeRenderingContextUtilities::StreamSources;

  // Throws std::runtime_error unless the graph has exactly one output audio
  // port.
  RealtimeRenderingContextGraph(std::shared_ptr<INode> graph,
                                std::shared_ptr<HostTransport> transport, StreamSources sources,
                                const EnvelopeGeneratorSettings& fadeSettings);
  RealtimeRenderingContextGraph(const RealtimeRenderingContextGraph&) = delete;
  RealtimeRenderingContextGraph& operator=(const RealtimeRenderingContextGraph&) = delete;

  // Throws "Sample rate must be > 0" for a rate <= 0.
  void prepare(double sampleRate, int maximumBlockLength);
  void reset();
  void setIsProcessing(bool isProcessing);
  // Renders the transport's block length; the fade's gate is open while
  // current. Allocates nothing. The same as pull then mixInto this
  // wrapper's own output block.
  AudioPort& render(bool isCurrent);
  // Pulls the graph for the transport's block length; the port stays valid
  // until the next pull.
  const AudioPort& pull();
  // The pulled port times the fade into the first n samples of out's first
  // min(out.numChannels, port channels) channels, advancing the fade by n.
  void mixInto(const AudioPort& pulled, const OutputChannels& out, int n, bool isCurrent, Mix mix);
  // The fade has come to rest at silence.
  bool isFinished() const;
  int getNumOutputChannels() const { return outputBlock->audio.getNumChannels(); }

  bool setAudioSourceCallback(int index, AudioSourceCallback callback,
                              bool writesEverySample = false);
  bool setMidiSourceCallback(int index, MidiSourceCallback callback);
  bool setParameterSourceCallback(int index, ParameterSourceCallback callback);
  bool queueMidiEvent(int index, std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                      std::uint8_t data2);
  bool queueTimedMidiEvent(int index, double gridBeats, std::uint8_t type, std::uint8_t channel,
                           std::uint8_t data1, std::uint8_t data2, double toleranceBeats);
  bool queueMidiEventAt(int index, double beatPosition, std::uint8_t type, std::uint8_t channel,
                        std::uint8_t data1, std::uint8_t data2);
  bool queueParameterChange(int index, std::int32_t parameterIndex, float value);
  bool queueTimedParameterChange(int index, double gridBeats, std::int32_t parameterIndex,
                                 float value, double toleranceBeats);
  bool queueParameterChangeAt(int index, double beatPosition, std::int32_t parameterIndex,
                              float value);

  // Shared, so that a control thread pushing into a source keeps it alive
  // even if this wrapper is destroyed meanwhile.
  std::shared_ptr<const StreamSources> getStreamSources() const { return sources; }
  INode& getWrappedGraph() { return *graph; }

 private:
  std::shared_ptr<const StreamSources> sources;
  std::shared_ptr<INode> graph;
  DSP::EnvelopeGenerator fade;
  std::shared_ptr<HostTransport> transport;
  std::shared_ptr<Core::Block> outputBlock;
  AudioPort outputPort;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
