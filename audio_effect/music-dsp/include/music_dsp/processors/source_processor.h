// Plays one sequenced clip (audio, MIDI events and parameter changes) into a
// graph in step with the host transport. A clip posted from a control thread
// replaces the playing one with a 50 ms crossfade, and replaced clips are
// destroyed on a timer thread, never on the audio thread while there is room
// to hand them over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/background_thread_garbage_collector.h"
#include "music_dsp/core/copyable_atomic.h"
#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/spsc_fifo.h"
#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/processors/fading_sequenced_clip_renderer.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class SourceProcessor : public IProcessor {
 public:
  using SequencedClip = SourceProcessorUtilities::SequencedClip;
  using Renderer = SourceProcessorUtilities::FadingSequencedClipRenderer;

  static constexpr std::int32_t kQueueCapacity = 8;
  static constexpr double kReleasePeriodMs = 20.0;
  static constexpr float kCrossfadeMs = 50.0f;

  // An empty clip from beat 0 to beat 0, which never sounds.
  explicit SourceProcessor(std::shared_ptr<File::IResourceLoader> resourceLoader);
  // Throws std::runtime_error for a null clip.
  SourceProcessor(std::unique_ptr<SequencedClip> sequencedClip,
                  std::shared_ptr<File::IResourceLoader> resourceLoader);
  SourceProcessor(const SourceProcessor&) = delete;
  SourceProcessor& operator=(const SourceProcessor&) = delete;

  // Adopts posted clips, prepares the playing one and keeps the settings
  // for clips posted later; then resets.
  void prepare(const PreparationSettings& settings) override;
  // Adopts posted clips; the playing one starts again without a fade-in and
  // the fading ones are retired.
  void reset() override;
  // While the transport plays: the clip's part of the block, crossfaded
  // with the clips still fading out. A block that adopts a posted clip
  // carries all-notes-off on the 16 channels at time 0. Stopped: silence.
  // The input is not read.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 2147483647; }
  int getNumInputChannels() override { return 0; }
  int getNumOutputChannels() override { return numChannels; }
  std::string getName() override { return "Source"; }
  Parameters& getParameters() override { return parameters; }
  // The processor state plus "sequenced_clip": the clip's description, or
  // {} for a clip that names no file.
  std::vector<std::uint8_t> getState() override;
  // Replaces the playing clip at once, unprepared (an audio clip sounds
  // from the next prepare). False, changing nothing, for a state that does
  // not read or load, and for a clip whose channel count differs from that
  // of a source that has channels. Not while a block is processed.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  // One control thread. Throws std::runtime_error for a null clip and
  // std::invalid_argument for another channel count; the clip is adopted at
  // the next process, prepare or reset, and lost if 8 are already waiting.
  void setSourceClip(std::unique_ptr<SequencedClip> sequencedClip);

  // Reads the playing renderer: not while a block is processed.
  const SequencedClip* getSequencedClip() const { return current->getSequencedClip(); }

 private:
  static std::unique_ptr<Renderer> makeRenderer(std::unique_ptr<SequencedClip> clip,
                                                float fadeInMs);
  // True when at least one posted renderer became current.
  bool adoptPostedRenderers();
  // To the timer thread; destroyed here when its queue is full.
  void retire(std::unique_ptr<Renderer>& renderer);
  void retireFadingRenderers();

  Parameters parameters;
  std::unique_ptr<Renderer> current;
  int numChannels;
  Core::SpscFifo<std::unique_ptr<Renderer>> incoming;
  Core::FixedCapacityVector<std::unique_ptr<Renderer>> fading;
  Core::BackgroundThreadGarbageCollector<std::unique_ptr<Renderer>> releaseQueue;
  std::shared_ptr<File::IResourceLoader> resourceLoader;
  // Written by prepare, read by setSourceClip on the control thread.
  copyable_atomic<bool> hasPreparationSettings{false};
  copyable_atomic<double> preparedSampleRate{0.0};
  copyable_atomic<std::int32_t> preparedMaximumBlockLength{0};
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
