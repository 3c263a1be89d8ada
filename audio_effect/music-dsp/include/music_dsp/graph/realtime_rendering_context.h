// Plays a processing graph block by block on the host's audio thread, keeps
// the musical transport, and takes transport commands, replacement graphs
// (crossfaded over 100 ms), MIDI events, parameter changes and input
// callbacks from other threads without blocking the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "music_dsp/core/background_thread_garbage_collector.h"
#include "music_dsp/core/block.h"
#include "music_dsp/core/copyable_atomic.h"
#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/spsc_fifo.h"
#include "music_dsp/dsp/envelope_generator.h"
#include "music_dsp/graph/audio_port.h"
#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/i_node.h"
#include "music_dsp/graph/realtime_rendering_context_graph.h"
#include "music_dsp/processors/preparation_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

// Deleting a graph takes the lock that control threads hold while they take
// the current graph's stream sources, so a retired graph is never freed under
// them. Only control threads, the disposal thread and (when every list is
// full) the audio thread delete graphs.
struct RenderingGraphDeleter {
  std::mutex* lock = nullptr;
  void operator()(RealtimeRenderingContextGraph* graph) const;
};

class RealtimeRenderingContext {
 public:
  enum PlaybackState : std::int32_t { kPlaying = 0, kPaused = 1, kStopping = 2, kStopped = 3 };

  static constexpr std::int32_t kIncomingGraphCapacity = 16;
  static constexpr std::int32_t kFadingGraphCapacity = 16;
  static constexpr std::int32_t kDisposalCapacity = 16;
  static constexpr double kDisposalPeriodMs = 10.0;
  static constexpr std::int32_t kCommandCapacity = 128;
  static constexpr float kFadeMs = 100.0f;

  // Throws std::runtime_error unless the graph has exactly one output audio
  // port. The graph plays at full level from its first sample.
  explicit RealtimeRenderingContext(std::shared_ptr<INode> graph);
  RealtimeRenderingContext(const RealtimeRenderingContext&) = delete;
  RealtimeRenderingContext& operator=(const RealtimeRenderingContext&) = delete;
  virtual ~RealtimeRenderingContext();

  // Not while render runs. Throws std::runtime_error "Sample rate must be >
  // 0" for a rate <= 0 (or NaN) and for a negative maximum block length,
  // changing nothing.
  virtual void prepare(double sampleRate, std::int32_t maximumBlockLength);
  // Audio thread. Throws std::runtime_error, touching nothing, before any
  // prepare or for a block longer than the prepared maximum. Otherwise
  // allocates nothing and takes no lock while fewer than 16 graphs are in
  // flight.
  virtual AudioPort& render(std::int32_t numSamples);
  // The same block written straight into a host's buffers instead of the
  // context's output port: channels [0, min(out.numChannels,
  // getNumOutputChannels())), n samples each; the rest of the host's buffers
  // is left alone. Every graph is pulled before the first sample is written,
  // so the host's input and output may be the same memory.
  virtual void render(std::int32_t numSamples, const OutputChannels& out);
  int getNumOutputChannels() const { return outputBlock->audio.getNumChannels(); }
  virtual HostTransport* getHostTransport() { return transport.get(); }

  // One control thread for all six. Each posts a command that runs at the
  // start of the next block (commands wait while stopping); a full command
  // ring drops it. A tempo that is not a finite number above 0, or a
  // play-head position that is negative or not finite, is not posted.
  virtual void play();
  virtual void pause();
  virtual void stop();
  virtual void setPlayHeadPosition(double beats);
  virtual void setTempo(double beatsPerMinute);
  virtual void setTimeSignature(std::int32_t numerator, std::int32_t denominator);

  // One control thread. Wraps, prepares and posts the graph; it fades in
  // over 100 ms while the current one fades out. Throws std::runtime_error,
  // posting nothing, for a graph without exactly one output audio port or
  // with more output channels than the context renders. With 16 graphs
  // already waiting the graph is dropped.
  virtual void setGraph(std::shared_ptr<INode> graph);

  // Act on the current graph's stream source of that port; false when it
  // has none, or when the source's ring is full. A grid of exactly 0 means
  // at once.
  virtual bool queueMidiEvent(std::int32_t port, std::uint8_t type, std::int32_t channel,
                              std::int32_t data1, std::int32_t data2, double gridBeats,
                              double toleranceBeats);
  virtual bool queueParameterChange(std::int32_t port, std::int32_t parameterIndex, float value,
                                    double gridBeats, double toleranceBeats);
  virtual bool queueMidiEventAtBeat(std::int32_t port, double beatPosition, std::uint8_t type,
                                    std::int32_t channel, std::int32_t data1, std::int32_t data2);
  virtual bool queueParameterChangeAtBeat(std::int32_t port, double beatPosition,
                                          std::int32_t parameterIndex, float value);
  // Before rendering starts: remembered for every later graph, and given to
  // the current graph's source of that port (false when it has none).
  // An audio callback that writes every sample of the buffer it is given
  // says so with writesEverySample, sparing the source its silencing.
  virtual bool setAudioSourceCallback(std::int32_t port, AudioSourceCallback callback,
                                      bool writesEverySample = false);
  virtual bool setMidiSourceCallback(std::int32_t port, MidiSourceCallback callback);
  virtual bool setParameterSourceCallback(std::int32_t port, ParameterSourceCallback callback);

  PlaybackState getPlaybackState() const { return static_cast<PlaybackState>(state.load()); }
  int getNumberOfFadingGraphs() const { return static_cast<int>(fading.size()); }

 private:
  using GraphHandle = std::unique_ptr<RealtimeRenderingContextGraph, RenderingGraphDeleter>;

  struct Command {
    enum Kind : std::int32_t { kPlay, kPause, kStop, kPlayHead, kTempo, kTimeSignature };
    Kind kind = kPlay;
    double value = 0.0;
    std::int32_t first = 0;
    std::int32_t second = 0;
  };

  GraphHandle makeGraph(std::shared_ptr<INode> graph, float attackMs);
  void post(const Command& command);
  void runCommand(const Command& command);
  void publishCurrent();
  // Steps 1 to 4 of a block and the pulls of every graph; throws as render.
  void beginBlock(std::int32_t n);
  // The current graph over silence, then every fading one added, into n
  // samples of out; retires the fading graphs that have come to rest.
  void mixBlock(const OutputChannels& out, int n);
  void endBlock(std::int32_t n);
  // The current graph's sources, shared; null before any graph.
  std::shared_ptr<const RealtimeRenderingContextGraph::StreamSources> currentSources();

  std::mutex graphLifetime;
  Processors::PreparationSettings settings{1.0, 0};
  bool prepared = false;
  std::shared_ptr<Core::Block> outputBlock;
  AudioPort outputPort;
  std::shared_ptr<HostTransport> transport;
  GraphHandle current;
  std::atomic<RealtimeRenderingContextGraph*> currentForControl{nullptr};
  copyable_atomic<std::int32_t> state{kStopped};
  Core::SpscFifo<GraphHandle> incoming{kIncomingGraphCapacity};
  Core::FixedCapacityVector<GraphHandle> fading{kFadingGraphCapacity};
  Core::BackgroundThreadGarbageCollector<GraphHandle> disposal{kDisposalCapacity,
                                                               kDisposalPeriodMs};
  Core::SpscFifo<Command> commands{kCommandCapacity};
  // What each graph gave in the block being rendered: current, then fading.
  const AudioPort* currentPulled = nullptr;
  std::array<const AudioPort*, kFadingGraphCapacity> fadingPulled{};
  struct AudioSupplier {
    AudioSourceCallback callback;
    bool writesEverySample = false;
  };
  std::map<std::int32_t, AudioSupplier> audioCallbacks;
  std::map<std::int32_t, MidiSourceCallback> midiCallbacks;
  std::map<std::int32_t, ParameterSourceCallback> parameterCallbacks;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
