/*
 * Renders a processing graph block by block and scales the result by a fade, into either the
 * object's own output port or channels the caller supplies. The constructor wraps the graph so
 * that stream sources feed its input ports, and the set and queue methods reach those same sources
 * by port index. prepare has to come before render, because the output block starts with no
 * samples. For each block, pull fetches the graph's audio and mixInto applies the fade, whose gate
 * follows isCurrent.
 */
#include "music_dsp/graph/realtime_rendering_context_graph.h"

#include <algorithm>

#include "common_util/sample_scale.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

namespace Utilities = RealtimeRenderingContextUtilities;

// Members are initialised in the order the class declares them, not the order written here. graph
// reads *sources, outputBlock reads *graph and outputPort takes outputBlock, so the declarations
// must keep that sequence. A graph without exactly one audio output makes the constructor throw.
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
  // Every block of the graph carries the changes of the graph's own
  // parameters only: a queue each, instead of 512.
  graph->prepare({sampleRate, maximumBlockLength, graph->getParameterIndexLimit()});
  fade.setSampleRate(sampleRate);
  outputBlock->setNumSamples(maximumBlockLength);
}

void RealtimeRenderingContextGraph::reset() { graph->reset(); }

void RealtimeRenderingContextGraph::setIsProcessing(bool isProcessing) {
  graph->setIsProcessing(isProcessing);
}

namespace {

using Mix = RealtimeRenderingContextGraph::Mix;

template <Mix kMix>
inline void put(float& to, float value) {
  if constexpr (kMix == Mix::Scale) {
    to = value;
  } else if constexpr (kMix == Mix::ScaleOverSilence) {
    // Adding to 0.0f turns a negative zero into a positive one, as adding to a cleared buffer
    // would. A sample of -0.5 at gain 0 gives -0.0, which Scale stores as it is and this branch
    // stores as +0.0.
    to = 0.0f + value;
  } else {
    to += value;
  }
}

constexpr kivocore::ScaleMode scaleModeOf(Mix mix) {
  return mix == Mix::Scale              ? kivocore::ScaleMode::kWrite
         : mix == Mix::ScaleOverSilence ? kivocore::ScaleMode::kOverSilence
                                        : kivocore::ScaleMode::kAdd;
}

// Samples [begin, end) of from times one gain into to, stride floats apart;
// planar runs go to the vector kernels.
template <Mix kMix>
void scaleRun(const float* from, float* to, std::size_t stride, int begin, int end, float gain) {
  if (stride == 1) {
    const auto n = static_cast<std::size_t>(end - begin);
    kivocore::scaleSamples(scaleModeOf(kMix), {from + begin, n}, {to + begin, n}, gain);
    return;
  }
  // Only the destination is strided: with stride 2, sample 3 is read from from[3] and goes to
  // to[6].
  for (int i = begin; i < end; ++i) put<kMix>(to[static_cast<std::size_t>(i) * stride], from[i] * gain);
}

template <Mix kMix>
void mixWithFade(DSP::EnvelopeGenerator& fade, const AudioPort& pulled, const OutputChannels& out,
                 int channels, int n, float gate) {
  // Once the fade holds still (fully in, or fully out) the rest of the
  // block takes its one value, channel by channel.
  int i = 0;
  float steady = 0.0f;
  // The envelope is stepped once per frame, not per channel, so the channels of a frame share one
  // gain. If it turns steady at frame 10 of 64, frames 0 to 9 are ramped here and 10 to 63 are
  // scaled below without stepping it.
  for (; i < n && !fade.isSteady(gate, &steady); ++i) {
    const float g = fade.setGate(gate);
    const std::size_t at = static_cast<std::size_t>(i) * out.frameStride;
    for (int c = 0; c < channels; ++c) put<kMix>(out.channel(c)[at], pulled.getChannelPointer(c)[i] * g);
  }
  if (i >= n) return;
  for (int c = 0; c < channels; ++c) {
    scaleRun<kMix>(pulled.getChannelPointer(c), out.channel(c), out.frameStride, i, n, steady);
  }
}

}  // namespace

const AudioPort& RealtimeRenderingContextGraph::pull() {
  // The length is taken from the transport once and kept in the context, where render reads it
  // back as its sample count. Port 0 is the single output that the wrapped graph exposes.
  outputBlock->context.num_samples = transport->block_length.load();
  graph->resetProcessedFlag();
  return graph->pullAudioPort(0);
}

// Output channels beyond the smaller count keep their old contents in all modes: a stereo graph
// mixed into six channels writes 0 and 1 and does not clear 2 to 5. A call steps the fade while it
// is moving, so mixing one block twice would advance it twice.
void RealtimeRenderingContextGraph::mixInto(const AudioPort& pulled, const OutputChannels& out,
                                            int n, bool isCurrent, Mix mix) {
  const int channels = std::min(pulled.getNumChannels(), out.numChannels);
  const float gate = isCurrent ? 1.0f : 0.0f;
  // Choosing the mode once per call keeps the test for it out of the per-sample loops.
  switch (mix) {
    case Mix::Scale:
      mixWithFade<Mix::Scale>(fade, pulled, out, channels, n, gate);
      break;
    case Mix::ScaleOverSilence:
      mixWithFade<Mix::ScaleOverSilence>(fade, pulled, out, channels, n, gate);
      break;
    case Mix::ScaleAndAdd:
      mixWithFade<Mix::ScaleAndAdd>(fade, pulled, out, channels, n, gate);
      break;
  }
}

AudioPort& RealtimeRenderingContextGraph::render(bool isCurrent) {
  // pull comes first because it stores the num_samples passed to mixInto. The returned port refers
  // to outputBlock, so the next render overwrites what the caller sees.
  const AudioPort& pulled = pull();
  const OutputChannels own{outputBlock->audio.getChannelPointers(),
                           outputBlock->audio.getNumChannels(), false, 1};
  mixInto(pulled, own, outputBlock->context.num_samples, isCurrent, Mix::Scale);
  return outputPort;
}

bool RealtimeRenderingContextGraph::isFinished() const {
  return fade.getStage() == DSP::EnvelopeGenerator::kIdle;
}

// The lists in sources are const, but the processors they point to are the ones wired into the
// graph, so changes made through them take effect there. A false result means that no source has
// this index.
bool RealtimeRenderingContextGraph::setAudioSourceCallback(int index, AudioSourceCallback callback,
                                                           bool writesEverySample) {
  return Utilities::setAudioSourceCallback(*sources, index, std::move(callback),
                                           writesEverySample);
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
