/*
 * Renders a graph in blocks and lets playback, tempo and the graph itself be changed between
 * blocks. Each render runs beginBlock, mixBlock and endBlock in that order: waiting commands and
 * new graphs are taken in, all graphs are pulled, their outputs are mixed, and the transport moves
 * on. A replaced graph is kept in fading until its fade-out ends. Events and callbacks take
 * another path: they go straight to the stream sources of the current graph, found through
 * currentForControl under the graphLifetime mutex. prepare must come before the first render.
 */
#include "music_dsp/graph/realtime_rendering_context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "music_dsp/core/tempo_conversions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

namespace Utilities = RealtimeRenderingContextUtilities;

// Full level is held after the attack until the release, which takes kFadeMs for every graph. Only
// the attack differs: 0 for the first graph, which starts at once, and kFadeMs for one brought in
// by setGraph.
EnvelopeGeneratorSettings fadeSettings(float attackMs) {
  EnvelopeGeneratorSettings settings;
  settings.attackMs = attackMs;
  settings.decayMs = 0.0f;
  settings.sustainLevel = 1.0f;
  settings.releaseDelayMs = 0.0f;
  settings.releaseMs = RealtimeRenderingContext::kFadeMs;
  settings.curve = 0;
  settings.attackCurvature = 0.31536f;
  settings.decayCurvature = 0.75f;
  settings.releaseCurvature = 0.75f;
  return settings;
}

// Rounds to the nearest sample and caps the result, because converting a double beyond the int32
// range is undefined: 2.5 gives 3, and 3000000000 gives 2147483647.
std::int32_t toSamplePosition(double samples) {
  const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::min(std::round(samples), limit));
}

}  // namespace

// Destroys the graph with the mutex held, so that this can't overlap with currentSources using the
// graph under the same mutex. As std::mutex is not recursive, no caller may let go of a graph
// while holding that lock.
void RenderingGraphDeleter::operator()(RealtimeRenderingContextGraph* graph) const {
  if (lock == nullptr) {
    delete graph;
    return;
  }
  std::lock_guard<std::mutex> guard(*lock);
  delete graph;
}

// The output block takes its shape from this first graph, and setGraph later refuses graphs with
// more channels. The transport has to exist before makeGraph, which passes it on.
RealtimeRenderingContext::RealtimeRenderingContext(std::shared_ptr<INode> graph)
    : outputBlock(Utilities::createOutputBlock(*graph)),
      outputPort(outputBlock),
      transport(std::make_shared<HostTransport>()) {
  current = makeGraph(std::move(graph), 0.0f);
  publishCurrent();
}

RealtimeRenderingContext::~RealtimeRenderingContext() {
  // Withdrawn before the graph is destroyed, so that currentSources finds null from then on.
  currentForControl.store(nullptr);
  current.reset();
}

RealtimeRenderingContext::GraphHandle RealtimeRenderingContext::makeGraph(
    std::shared_ptr<INode> graph, float attackMs) {
  Utilities::validateGraph(*graph);
  // A statement of its own, since the graph is moved away in the next one and the order in which
  // constructor arguments are evaluated is not fixed.
  auto sources = Utilities::createAllStreamSources(*graph);
  return GraphHandle(new RealtimeRenderingContextGraph(std::move(graph), transport,
                                                       std::move(sources), fadeSettings(attackMs)),
                     RenderingGraphDeleter{&graphLifetime});
}

// Publishes a plain pointer; ownership stays with the handle in current.
void RealtimeRenderingContext::publishCurrent() { currentForControl.store(current.get()); }

void RealtimeRenderingContext::prepare(double sampleRate, std::int32_t maximumBlockLength) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(sampleRate > 0.0)) throw std::runtime_error("Sample rate must be > 0");
  if (maximumBlockLength < 0) {
    throw std::runtime_error("RealtimeRenderingContext::prepare: maximum block length " +
                             std::to_string(maximumBlockLength) + " is negative");
  }
  outputBlock->setNumSamples(maximumBlockLength);
  transport->sample_rate.store(sampleRate);
  current->prepare(sampleRate, maximumBlockLength);
  // Kept for the length check in beginBlock and for preparing graphs that setGraph brings in
  // later. As prepared is set last, a first prepare that throws leaves render refusing blocks.
  settings = {sampleRate, maximumBlockLength};
  prepared = true;
}

AudioPort& RealtimeRenderingContext::render(std::int32_t n) {
  beginBlock(n);
  const OutputChannels own{outputBlock->audio.getChannelPointers(),
                           outputBlock->audio.getNumChannels(), false, 1};
  mixBlock(own, n);
  // Past the block the output port holds silence.
  const int length = outputBlock->audio.getNumSamples();
  for (int c = 0; c < own.numChannels; ++c) std::fill(own.data[c] + n, own.data[c] + length, 0.0f);
  endBlock(n);
  return outputPort;
}

// Writes no more channels than the context has: with 6 channels offered and 2 rendered, the other
// 4 are left untouched. Unlike the other render, it writes nothing past n.
void RealtimeRenderingContext::render(std::int32_t n, const OutputChannels& out) {
  beginBlock(n);
  OutputChannels clipped = out;
  clipped.numChannels = std::max(0, std::min(out.numChannels, getNumOutputChannels()));
  mixBlock(clipped, n);
  endBlock(n);
}

// Brings everything up to date before sound is written. The length check comes first, so a refused
// block consumes no command and no graph.
void RealtimeRenderingContext::beginBlock(std::int32_t n) {
  if (!prepared || n < 0 || n > settings.maximum_block_length) {
    throw std::runtime_error("RealtimeRenderingContext::render: a block of " + std::to_string(n) +
                             " samples does not fit the prepared maximum of " +
                             std::to_string(prepared ? settings.maximum_block_length : 0) +
                             (prepared ? "" : " (not prepared)"));
  }
  // 1. Commands, and the end of a stop once the fade-out is complete.
  if (state.load() != kStopping) {
    Command command;
    while (commands.pop(command)) runCommand(command);
  }
  // Only now does a stop take the transport back to 0 and reset the graph; doing so earlier would
  // cut into the fade-out.
  if (state.load() == kStopping && current->isFinished()) {
    transport->playing.store(false);
    transport->sample_position.store(0);
    transport->beat_position.store(0.0);
    current->setIsProcessing(false);
    current->reset();
    state.store(kStopped);
  }
  // 2. The block.
  outputBlock->context.num_samples = n;
  // Length and start time must be stored before the pulls below, in which the nodes copy them from
  // the transport.
  transport->block_length.store(n);
  transport->block_start_time.store(std::chrono::steady_clock::now());
  // 3. Graphs posted since the last block, in posting order.
  GraphHandle incomingGraph;
  while (incoming.pop(incomingGraph)) {
    if (!fading.full()) {
      fading.takeNextFreeSlot() = std::move(current);
    } else {
      current.reset();  // every fading slot taken: freed here, off the normal path
    }
    current = std::move(incomingGraph);
    publishCurrent();
  }
  // 4. Every graph pulled, the current one first, before any output is
  // written.
  currentPulled = &current->pull();
  for (std::size_t i = 0; i < fading.size(); ++i) fadingPulled[i] = &fading.at(i)->pull();
}

// The current graph has to go first because it replaces what is in the output, while the fading
// ones add to it.
void RealtimeRenderingContext::mixBlock(const OutputChannels& out, int n) {
  using Mix = RealtimeRenderingContextGraph::Mix;
  // 5. The current graph over silence, channels it lacks silent, then the
  // fading ones added.
  current->mixInto(*currentPulled, out, n, state.load() != kStopping, Mix::ScaleOverSilence);
  // With a current graph of 1 channel and an output of 2, channel 1 is zeroed here, so that a
  // fading stereo graph is not added to old samples.
  for (int c = std::min(currentPulled->getNumChannels(), out.numChannels); c < out.numChannels;
       ++c) {
    float* to = out.channel(c);
    for (int i = 0; i < n; ++i) to[static_cast<std::size_t>(i) * out.frameStride] = 0.0f;
  }
  for (std::size_t i = 0; i < fading.size(); ++i) {
    GraphHandle& graph = fading.at(i);
    graph->mixInto(*fadingPulled[i], out, n, false, Mix::ScaleAndAdd);
  }
  // Runs after the mixing, so a graph's last faded samples are still heard. The index stays put
  // after an erase, because the next graph has moved into that place.
  for (std::size_t i = 0; i < fading.size();) {
    GraphHandle& graph = fading.at(i);
    if (!graph->isFinished()) {
      ++i;
      continue;
    }
    if (!disposal.dispose(graph)) graph.reset();
    fading.erase(fading.begin() + static_cast<std::ptrdiff_t>(i));
  }
  currentPulled = nullptr;
}

void RealtimeRenderingContext::endBlock(std::int32_t n) {
  // 6. Positions move on after the block.
  if (transport->playing.load()) transport->advance(n);
}

// Runs from beginBlock only, so a command takes effect at the start of a block and never in the
// middle of one.
void RealtimeRenderingContext::runCommand(const Command& command) {
  switch (command.kind) {
    case Command::kPlay:
      state.store(kPlaying);
      current->setIsProcessing(true);
      transport->playing.store(true);
      break;
    case Command::kPause:
      // Pausing leaves a stopped context stopped. The graph goes on processing; only the transport
      // stands still.
      if (state.load() == kPlaying) state.store(kPaused);
      transport->playing.store(false);
      break;
    case Command::kStop:
      // Starts the fade-out only. The transport keeps running until beginBlock finds the current
      // graph finished.
      state.store(kStopping);
      break;
    case Command::kPlayHead:
      transport->beat_position.store(command.value);
      // Uses the tempo and sample rate of this moment: beat 4 at 120 beats per minute and 48000 Hz
      // is sample 96000. A later kTempo does not recalculate it.
      transport->sample_position.store(toSamplePosition(beatsToSamples(
          command.value, transport->tempo.load(), transport->sample_rate.load())));
      break;
    case Command::kTempo:
      transport->tempo.store(command.value);
      break;
    case Command::kTimeSignature:
      transport->time_signature_numerator.store(command.first);
      transport->time_signature_denominator.store(command.second);
      break;
  }
}

void RealtimeRenderingContext::post(const Command& command) { commands.push(command); }

void RealtimeRenderingContext::play() { post({Command::kPlay}); }
void RealtimeRenderingContext::pause() { post({Command::kPause}); }
void RealtimeRenderingContext::stop() { post({Command::kStop}); }

// A position that is NaN, infinite or negative is dropped without a command, so the old position
// stays.
void RealtimeRenderingContext::setPlayHeadPosition(double beats) {
  // The processor nodes require a finite position of 0 or more.
  if (!std::isfinite(beats) || beats < 0.0) return;
  post({Command::kPlayHead, beats});
}

void RealtimeRenderingContext::setTempo(double beatsPerMinute) {
  // Dropped in the same way, since a tempo of 0 or less, or one that is not finite, has no usable
  // beat length.
  if (!std::isfinite(beatsPerMinute) || !(beatsPerMinute > 0.0)) return;
  post({Command::kTempo, beatsPerMinute});
}

void RealtimeRenderingContext::setTimeSignature(std::int32_t numerator, std::int32_t denominator) {
  post({Command::kTimeSignature, 0.0, numerator, denominator});
}

// The graph is built, checked, given the stored callbacks and prepared before it is pushed, so
// that beginBlock only has to take it over. A graph with fewer channels than the context is
// accepted, and mixBlock silences the rest.
void RealtimeRenderingContext::setGraph(std::shared_ptr<INode> graph) {
  GraphHandle next = makeGraph(std::move(graph), kFadeMs);
  const int channels = next->getNumOutputChannels();
  const int available = outputBlock->audio.getNumChannels();
  if (channels > available) {
    throw std::runtime_error("RealtimeRenderingContext::setGraph: the graph has " +
                             std::to_string(channels) + " output channels but the context renders " +
                             std::to_string(available));
  }
  for (const auto& entry : audioCallbacks) {
    next->setAudioSourceCallback(entry.first, entry.second.callback,
                                 entry.second.writesEverySample);
  }
  for (const auto& entry : midiCallbacks) next->setMidiSourceCallback(entry.first, entry.second);
  for (const auto& entry : parameterCallbacks) {
    next->setParameterSourceCallback(entry.first, entry.second);
  }
  next->prepare(settings.sample_rate, settings.maximum_block_length);
  incoming.push(std::move(next));  // a full ring leaves it here, destroyed on return
}

// The lock is held from reading the pointer until the sources are fetched. The shared pointer
// returned keeps the sources alive by itself, so callers go on without the lock.
std::shared_ptr<const RealtimeRenderingContextGraph::StreamSources>
RealtimeRenderingContext::currentSources() {
  std::lock_guard<std::mutex> guard(graphLifetime);
  RealtimeRenderingContextGraph* graph = currentForControl.load();
  return graph != nullptr ? graph->getStreamSources() : nullptr;
}

// A grid of exactly 0 queues the event untimed; any other value takes the timed path with the
// tolerance. Channel and data are cut to 8 bits, so 300 becomes 44.
bool RealtimeRenderingContext::queueMidiEvent(std::int32_t port, std::uint8_t type,
                                              std::int32_t channel, std::int32_t data1,
                                              std::int32_t data2, double gridBeats,
                                              double toleranceBeats) {
  const auto sources = currentSources();
  if (!sources) return false;
  const auto c = static_cast<std::uint8_t>(channel);
  const auto d1 = static_cast<std::uint8_t>(data1);
  const auto d2 = static_cast<std::uint8_t>(data2);
  if (gridBeats == 0.0) return Utilities::queueMidiEvent(*sources, port, type, c, d1, d2);
  return Utilities::queueTimedMidiEvent(*sources, port, gridBeats, type, c, d1, d2,
                                        toleranceBeats);
}

bool RealtimeRenderingContext::queueParameterChange(std::int32_t port, std::int32_t parameterIndex,
                                                    float value, double gridBeats,
                                                    double toleranceBeats) {
  const auto sources = currentSources();
  if (!sources) return false;
  if (gridBeats == 0.0) return Utilities::queueParameterChange(*sources, port, parameterIndex, value);
  return Utilities::queueTimedParameterChange(*sources, port, gridBeats, parameterIndex, value,
                                              toleranceBeats);
}

// Takes a beat position instead of a grid, so 0 is an ordinary position here. Returns false if no
// graph is published.
bool RealtimeRenderingContext::queueMidiEventAtBeat(std::int32_t port, double beatPosition,
                                                    std::uint8_t type, std::int32_t channel,
                                                    std::int32_t data1, std::int32_t data2) {
  const auto sources = currentSources();
  return sources && Utilities::queueMidiEventAt(*sources, port, beatPosition, type,
                                                static_cast<std::uint8_t>(channel),
                                                static_cast<std::uint8_t>(data1),
                                                static_cast<std::uint8_t>(data2));
}

bool RealtimeRenderingContext::queueParameterChangeAtBeat(std::int32_t port, double beatPosition,
                                                          std::int32_t parameterIndex,
                                                          float value) {
  const auto sources = currentSources();
  return sources &&
         Utilities::queueParameterChangeAt(*sources, port, beatPosition, parameterIndex, value);
}

// Remembers the callback before trying the current graph, so that later graphs from setGraph
// receive it even if this call returns false. The map gets a copy because the original is moved on
// below.
bool RealtimeRenderingContext::setAudioSourceCallback(std::int32_t port,
                                                      AudioSourceCallback callback,
                                                      bool writesEverySample) {
  audioCallbacks[port] = {callback, writesEverySample};
  const auto sources = currentSources();
  return sources && Utilities::setAudioSourceCallback(*sources, port, std::move(callback),
                                                      writesEverySample);
}

bool RealtimeRenderingContext::setMidiSourceCallback(std::int32_t port,
                                                     MidiSourceCallback callback) {
  midiCallbacks[port] = callback;
  const auto sources = currentSources();
  return sources && Utilities::setMidiSourceCallback(*sources, port, std::move(callback));
}

bool RealtimeRenderingContext::setParameterSourceCallback(std::int32_t port,
                                                          ParameterSourceCallback callback) {
  parameterCallbacks[port] = callback;
  const auto sources = currentSources();
  return sources && Utilities::setParameterSourceCallback(*sources, port, std::move(callback));
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
